#pragma once
// Value: one state value of any type, shared and immutable, so copying a
// state copies pointers. The engine changes a value in place only while it
// is the sole owner (copy on write).
//
// JSON values are kept as one `boost::json::value`: an object, array or
// string given to a Value is stored as a `boost::json::value`, and
// `get_if<boost::json::object>()` (or array, string) looks inside it. A text
// given as `const char*` is stored as `std::string`.

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/graph/step_allocator.hpp"

#include <boost/core/demangle.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tarn_agents::graph {

class Value;

namespace detail {

template <class T>
struct stored {
  using type = std::decay_t<T>;
};
template <>
struct stored<boost::json::object> {
  using type = boost::json::value;
};
template <>
struct stored<boost::json::array> {
  using type = boost::json::value;
};
template <>
struct stored<boost::json::string> {
  using type = boost::json::value;
};
template <>
struct stored<const char*> {
  using type = std::string;
};
template <std::size_t N>
struct stored<char[N]> {
  using type = std::string;
};

template <class T>
inline constexpr bool is_json_part = std::is_same_v<T, boost::json::object> ||
                                     std::is_same_v<T, boost::json::array> ||
                                     std::is_same_v<T, boost::json::string>;

// `to = from`. (`extends`: see Value::assign_in_place.)
template <class T>
void assign_value(T& to, const T& from, bool /*extends*/) {
  to = from;
}
// A list of shared pointers that `from` continues (a message list one step
// on) is only extended: its entries are the same pointers, found equal by
// comparing their bytes at once (a shared pointer is its object's and its
// count's addresses: equal bytes, the same pointer), or known to be equal.
template <class U, class A>
void assign_value(std::vector<std::shared_ptr<U>, A>& to, const std::vector<std::shared_ptr<U>, A>& from,
                  bool extends) {
  const std::size_t kept = to.size();
  if (kept <= from.size() &&
      (kept == 0 || extends ||
       std::memcmp(static_cast<const void*>(to.data()), static_cast<const void*>(from.data()),
                   kept * sizeof(std::shared_ptr<U>)) == 0)) {
    to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(kept), from.end());
  } else {
    to = from;
  }
}

}  // namespace detail

class Value {
 public:
  // None.
  Value() = default;
  Value(std::nullptr_t) noexcept {}  // NOLINT: none, as written

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Value>)
  Value(T&& value)  // NOLINT: implicit, a state value is written as itself
      : holder_(std::allocate_shared<Holder<typename detail::stored<std::decay_t<T>>::type>>(
            detail::StepAllocator<void>(), std::forward<T>(value))) {}

  bool is_none() const noexcept { return !holder_; }
  explicit operator bool() const noexcept { return !is_none(); }

  // The held value when it is a T (see the JSON rule above), else null.
  template <class T>
  const T* get_if() const noexcept {
    if (!holder_) return nullptr;
    if constexpr (detail::is_json_part<T>) {
      auto* json = get_if<boost::json::value>();
      if (!json) return nullptr;
      if constexpr (std::is_same_v<T, boost::json::object>) return json->if_object();
      if constexpr (std::is_same_v<T, boost::json::array>) return json->if_array();
      if constexpr (std::is_same_v<T, boost::json::string>) return json->if_string();
    } else {
      if (holder_->type != typeid(T)) return nullptr;
      return &static_cast<const Holder<T>*>(holder_.get())->value;
    }
  }

  template <class T>
  bool is() const noexcept {
    return get_if<T>() != nullptr;
  }

  // The held value; TypeError when it is none or another type.
  template <class T>
  const T& as() const {
    if (auto* v = get_if<T>()) return *v;
    throw_not(typeid(T));
  }

  // The held value for changing: copied first unless this Value is its only
  // owner. TypeError when it is none or another type.
  template <class T>
  T& mutate() {
    static_assert(!detail::is_json_part<T>, "mutate<boost::json::value>() for JSON values");
    as<T>();
    if (holder_.use_count() != 1) holder_ = holder_->clone();
    return static_cast<Holder<T>*>(holder_.get())->value;
  }

  // The held value moved out when this Value is its only owner, else a copy;
  // this Value becomes none.
  template <class T>
  T take() {
    static_assert(!detail::is_json_part<T>, "take<boost::json::value>() for JSON values");
    T out = holder_.use_count() == 1 ? std::move(mutate<T>()) : as<T>();
    holder_.reset();
    return out;
  }

  // Readable name of the held type ("None" for none).
  std::string type_name() const {
    return holder_ ? boost::core::demangle(holder_->type.name()) : std::string("None");
  }

  // Whether this Value is the only owner of its held value (false for none):
  // `mutate` then changes it in place.
  bool sole_owner() const noexcept { return holder_.use_count() == 1; }

  // Whether both hold the same object (not an equality of contents).
  bool same_object(const Value& other) const noexcept { return holder_ == other.holder_; }

  // Makes the held value a copy of `other`'s by assignment, in place, when
  // this Value is its only owner and both hold the same type; false (and
  // nothing changed) otherwise. Assignment keeps the held object's storage:
  // a list of shared pointers assigned from one that differs in a few entries
  // counts those entries only (an equal shared pointer is not counted again).
  // `extends`: the caller knows that `other`'s list begins with this one's
  // entries, which are then not compared.
  bool assign_in_place(const Value& other, bool extends = false) {
    if (!holder_ || !other.holder_ || holder_.use_count() != 1 || holder_->type != other.holder_->type) return false;
#if !defined(__SANITIZE_THREAD__)
    // Whoever let go of the value last, on whatever thread, is done with it
    // before it is changed here. (Thread sanitizer builds have no fences.)
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    return holder_->assign(*other.holder_, extends);
  }

 private:
  // Out of line and cold: every typed read would otherwise carry the
  // building of this message.
  [[noreturn, gnu::cold, gnu::noinline]] void throw_not(const std::type_info& expected) const {
    throw common::TypeError("expected a value of type " + boost::core::demangle(expected.name()) + ", got " +
                            type_name());
  }

  struct Base {
    explicit Base(const std::type_info& held) : type(held) {}
    virtual ~Base() = default;
    virtual std::shared_ptr<Base> clone() const = 0;
    // This value = `other`'s value, of the same type; false when the type
    // cannot be assigned.
    virtual bool assign(const Base& other, bool extends) = 0;
    // A member rather than a virtual function: type checks are on every
    // state read.
    const std::type_info& type;
  };
  template <class T>
  struct Holder final : Base {
    template <class U>
    explicit Holder(U&& v) : Base(typeid(T)), value(std::forward<U>(v)) {}
    std::shared_ptr<Base> clone() const override {
      return std::allocate_shared<Holder>(detail::StepAllocator<void>(), value);
    }
    bool assign(const Base& other, bool extends) override {
      if constexpr (std::is_copy_assignable_v<T>) {
        detail::assign_value(value, static_cast<const Holder&>(other).value, extends);
        return true;
      } else {
        return false;
      }
    }
    T value;
  };

  std::shared_ptr<Base> holder_;
};

}  // namespace tarn_agents::graph
