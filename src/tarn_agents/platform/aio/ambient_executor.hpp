#pragma once
// AmbientExecutor: an executor that runs everything handed to it with one
// thread ambient value (aio/thread_ambient.hpp) set, on top of another
// executor. A coroutine spawned on it sees that value in its synchronous
// calls at every resumption, on whatever thread the loop resumes it, and so
// does what it posts or spawns on its own executor: coroutines have no
// storage of their own that synchronous code could read, but each of their
// resumptions goes through their executor.
//
//   asio::co_spawn(aio::executor(aio::AmbientExecutor(ex, span)), handler(), token);
//
// The in-place paths of aio (a WakeSignal waking a waiter on its loop's
// thread, a generator's direct pull) see through the wrapper to its loop,
// and a waiter resumed in place runs with its executor's value as well.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/thread_ambient.hpp"

#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include <type_traits>
#include <utility>

namespace tarn_agents::aio {

class AmbientExecutor {
 public:
  AmbientExecutor(executor inner, Ambient value) noexcept : inner_(std::move(inner)), value_(std::move(value)) {}

  const executor& inner() const noexcept { return inner_; }
  const Ambient& value() const noexcept { return value_; }

  template <class Function>
  void execute(Function&& f) const {
    inner_.execute(Run<std::decay_t<Function>>{std::forward<Function>(f), value_});
  }

  template <class Property, class = std::enable_if_t<asio::can_query<const executor&, Property>::value>>
  decltype(auto) query(const Property& property) const {
    return asio::query(inner_, property);
  }

  template <class Property, class = std::enable_if_t<asio::can_require<const executor&, Property>::value>>
  AmbientExecutor require(const Property& property) const {
    return AmbientExecutor(asio::require(inner_, property), value_);
  }

  template <class Property, class = std::enable_if_t<asio::can_prefer<const executor&, Property>::value>>
  AmbientExecutor prefer(const Property& property) const {
    return AmbientExecutor(asio::prefer(inner_, property), value_);
  }

  friend bool operator==(const AmbientExecutor& a, const AmbientExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.value_ == b.value_;
  }
  friend bool operator!=(const AmbientExecutor& a, const AmbientExecutor& b) noexcept { return !(a == b); }

 private:
  template <class Function>
  struct Run {
    Function f;
    Ambient value;
    void operator()() {
      AmbientScope scope(std::move(value));
      f();
    }
  };

  executor inner_;
  Ambient value_;
};

namespace detail {

// The executor under any AmbientExecutor wrapping `ex` (`ex` itself when none).
const executor& unwrapped(const executor& ex) noexcept;

// The ambient value `ex` sets, or null when it is no AmbientExecutor.
const Ambient* ambient_of(const executor& ex) noexcept;

}  // namespace detail

}  // namespace tarn_agents::aio
