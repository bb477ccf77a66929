#pragma once
// The engine's direct access to a State's key list and slots.

#include "tarn_agents/platform/graph/state.hpp"

#include <memory>
#include <vector>

namespace tarn_agents::graph {

struct StateAccess {
  static constexpr std::size_t NO_SLOT = State::NO_SLOT;
  // A state with every key of `keys`, all absent.
  static State make(std::shared_ptr<const State::Keys> keys) {
    State s;
    s.slots_.resize(keys->size());
    s.keys_ = std::move(keys);
    return s;
  }
  // A copy of `s`, a state with exactly the keys `keys` in order, with the
  // slots listed in `left_out` (ascending) absent. Built slot by slot: no
  // slot is first made absent and then assigned.
  static State copy_without(const State& s, const std::shared_ptr<const State::Keys>& keys,
                            const std::vector<std::size_t>& left_out) {
    State out;
    const std::size_t count = s.slots_.size();
    out.slots_.reserve(count);
    auto skip = left_out.begin();
    for (std::size_t i = 0; i < count; ++i) {
      if (skip != left_out.end() && *skip == i) {
        ++skip;
        out.slots_.emplace_back();
      } else {
        out.slots_.emplace_back(s.slots_[i].value);
      }
    }
    out.keys_ = keys;
    return out;
  }
  // Whether the state's keys are exactly `keys` (slot i is key i).
  static bool has_keys(const State& s, const std::shared_ptr<const State::Keys>& keys) {
    return s.keys_ == keys && s.slots_.size() == keys->size();
  }
  static std::size_t index_of(const State& s, std::string_view key) { return s.index_of(key); }
  static const std::string& key_at(const State& s, std::size_t index) { return s.key_at(index); }
  static std::size_t slot_count(const State& s) { return s.slots_.size(); }
  static const std::optional<Value>& slot(const State& s, std::size_t i) { return s.slots_[i].value; }
  static std::optional<Value>& slot(State& s, std::size_t i) { return s.slots_[i].value; }
};

}  // namespace tarn_agents::graph
