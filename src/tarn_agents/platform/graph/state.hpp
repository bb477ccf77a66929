#pragma once
// State: the values of a graph's channels by name, in a fixed key order. The
// same type is a graph's input, a node's update and the snapshots a run
// hands out. Copying a State copies shared pointers only.
//
//   graph::State update{{"messages", chat::Messages{answer}}, {"artifacts", json::array{}}};
//   const auto& messages = state.get<chat::Messages>("messages");
//   if (auto* last = state.get_if<bool>("is_last_step"); last && *last) ...
//
// A key is present once a value (possibly none) was set under it. States the
// engine hands out list the schema's keys in schema order and share one key
// list; a State built by hand keeps its keys in the order they were set.

#include "tarn_agents/platform/chat/command.hpp"
#include "tarn_agents/platform/graph/value.hpp"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarn_agents::graph {

class State {
 public:
  using Keys = std::vector<std::string>;

  // One {key, value} of a State written out in place. The State built from
  // a list of entries takes the values over (a list's elements are const,
  // hence `mutable`), so writing a state copies no value.
  struct Entry {
    Entry(std::string_view key, Value value) : key(key), value(std::move(value)) {}
    std::string_view key;
    mutable Value value;
  };

  State() noexcept {}
  State(std::initializer_list<Entry> entries);
  // A state-update command as a node's update: its "messages" (dictionary
  // forms) become message records, every other entry a JSON value.
  State(const chat::Command& command);  // NOLINT: a node may return a command

  State(const State& other) : keys_(other.keys_), slots_(other.slots_) {}
  State(State&& other) noexcept : keys_(std::move(other.keys_)), slots_(std::move(other.slots_)) {}
  State& operator=(const State& other) {
    keys_ = other.keys_;
    slots_ = other.slots_;
    return *this;
  }
  State& operator=(State&& other) noexcept {
    keys_ = std::move(other.keys_);
    slots_ = std::move(other.slots_);
    return *this;
  }
  // Most states destroyed are moved-from ones (items handed along a stream,
  // a node's update once written): they hold no slots and cost no call.
  ~State() {
    if (slots_.data() != nullptr) destroy_slots();
  }

  // The value under `key`, or null when the key is absent.
  const Value* find(std::string_view key) const noexcept {
    auto i = index_of(key);
    return i == NO_SLOT || !slots_[i].value ? nullptr : &*slots_[i].value;
  }
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // The value under `key`; KeyError when absent.
  const Value& at(std::string_view key) const {
    if (auto* v = find(key)) return *v;
    throw_missing(key);
  }

  // The value under `key` when present and a T, else null.
  template <class T>
  const T* get_if(std::string_view key) const noexcept {
    auto* v = find(key);
    return v ? v->get_if<T>() : nullptr;
  }

  // The value under `key` as a T; KeyError when absent, TypeError when it is
  // another type (none included).
  template <class T>
  const T& get(std::string_view key) const {
    const Value& v = at(key);
    if (auto* typed = v.get_if<T>()) return *typed;
    throw_wrong_type(key, typeid(T), v);
  }

  void set(std::string_view key, Value value);
  // Room for `count` keys set by hand, so that setting them moves no slot.
  void reserve(std::size_t count) { slots_.reserve(count); }
  // Removes the key; nothing happens when it is absent.
  void erase(std::string_view key) noexcept;

  // Number of present keys.
  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  // Present keys, in order.
  std::vector<std::string> keys() const;

  class const_iterator {
   public:
    using value_type = std::pair<const std::string&, const Value&>;
    value_type operator*() const { return {state_->key_at(index_), *state_->slots_[index_].value}; }
    const_iterator& operator++() {
      ++index_;
      skip_absent();
      return *this;
    }
    bool operator==(const const_iterator& other) const noexcept { return index_ == other.index_; }

   private:
    friend class State;
    const_iterator(const State* state, std::size_t index) : state_(state), index_(index) { skip_absent(); }
    void skip_absent() {
      while (index_ < state_->slots_.size() && !state_->slots_[index_].value) ++index_;
    }
    const State* state_;
    std::size_t index_;
  };
  // Present entries as (key, value), in order.
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, slots_.size()); }

 private:
  friend struct StateAccess;
  static constexpr std::size_t NO_SLOT = static_cast<std::size_t>(-1);

  // Out of line and cold, so that reads stay small.
  [[noreturn, gnu::cold]] static void throw_missing(std::string_view key);
  [[noreturn, gnu::cold]] static void throw_wrong_type(std::string_view key, const std::type_info& expected,
                                                       const Value& got);

  // The slot of `key`, or NO_SLOT. (A plain index: returning an optional
  // costs a store-forwarding stall on every lookup.) Inline, as every state
  // read starts here.
  std::size_t index_of(std::string_view key) const noexcept {
    std::size_t shared = 0;
    if (keys_) {
      shared = keys_->size();
      for (std::size_t i = 0; i < shared; ++i)
        if (same_key((*keys_)[i], key)) return i;
    }
    for (std::size_t i = shared; i < slots_.size(); ++i)
      if (same_key(slots_[i].own_key, key)) return i;
    return NO_SLOT;
  }

  // Keys are short and mostly differ in length: compared eight bytes at a
  // time (the last eight overlapping the ones before) rather than through a
  // call to memcmp.
  static bool same_key(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n < 8) {
      for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
      return true;
    }
    auto word = [](std::string_view s, std::size_t at) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + at, 8);
      return w;
    };
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (word(a, i) != word(b, i)) return false;
    return word(a, n - 8) == word(b, n - 8);
  }
  const std::string& key_at(std::size_t index) const noexcept {
    std::size_t shared = keys_ ? keys_->size() : 0;
    return index < shared ? (*keys_)[index] : slots_[index].own_key;
  }

  struct Slot {
    Slot() = default;
    // The key is made in place: a short text moved into a slot would be
    // copied all the same.
    // (Not for slots: those are copied and moved as they are.)
    template <class V>
      requires(!std::is_same_v<std::decay_t<V>, Slot>)
    explicit Slot(V&& present) : value(std::forward<V>(present)) {}
    template <class V>
    Slot(V&& present, std::string_view key) : value(std::forward<V>(present)), own_key(key) {}
    std::optional<Value> value;  // absent: the key is not present
    std::string own_key;         // the key, past the shared ones
  };
  // Slot i is under the shared key i (a schema's keys, shared by the states
  // of one graph), or under its own key past them.
  std::shared_ptr<const Keys> keys_;
  using Slots = std::vector<Slot, detail::StepAllocator<Slot>>;
  // Destroys `slots_`, which holds storage (out of line: the destruction of
  // slots is long, the check that there is none short).
  void destroy_slots() noexcept;
  // In a union, so that it is destroyed only by `destroy_slots`: a vector
  // without storage needs no destruction.
  union {
    Slots slots_{};
  };
};

}  // namespace tarn_agents::graph
