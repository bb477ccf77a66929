#pragma once
// AmbientExecutor: an executor that runs everything handed to it with one
// thread ambient value (aio/thread_ambient.hpp) set, on top of another
// executor. A coroutine spawned on it sees that value in its synchronous
// calls at every resumption, on whatever thread the loop resumes it, and so
// does what it posts or spawns on its own executor: coroutines have no
// storage of their own that synchronous code could read, but each of their
// resumptions goes through their executor.
//
//   asio::co_spawn(aio::with_ambient(ex, span), handler(), token);
//
// The in-place paths of aio (a WakeSignal waking a waiter on its loop's
// thread, a generator's direct pull, a CompletionQueue starting a task) see
// through the wrapper to its loop, and a waiter resumed in place runs with
// its executor's value as well.
//
// Over a plain io_context executor the wrapper is small enough to be held
// inside an any_io_executor: wrapping costs no allocation per operation.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/thread_ambient.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include <type_traits>
#include <utility>

namespace tarn_agents::aio {

template <class Inner>
class BasicAmbientExecutor {
 public:
  BasicAmbientExecutor(Inner inner, Ambient value) noexcept : inner_(std::move(inner)), value_(std::move(value)) {}

  const Inner& inner() const noexcept { return inner_; }
  const Ambient& value() const noexcept { return value_; }

  template <class Function>
  void execute(Function&& f) const {
    inner_.execute(Run<std::decay_t<Function>>{std::forward<Function>(f), value_});
  }

  template <class Property, class = std::enable_if_t<asio::can_query<const Inner&, Property>::value>>
  decltype(auto) query(const Property& property) const {
    return asio::query(inner_, property);
  }

  template <class Property, class = std::enable_if_t<asio::can_require<const Inner&, Property>::value>>
  auto require(const Property& property) const {
    return wrap(asio::require(inner_, property));
  }

  template <class Property, class = std::enable_if_t<asio::can_prefer<const Inner&, Property>::value>>
  auto prefer(const Property& property) const {
    return wrap(asio::prefer(inner_, property));
  }

  friend bool operator==(const BasicAmbientExecutor& a, const BasicAmbientExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.value_ == b.value_;
  }
  friend bool operator!=(const BasicAmbientExecutor& a, const BasicAmbientExecutor& b) noexcept { return !(a == b); }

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

  template <class Other>
  BasicAmbientExecutor<std::decay_t<Other>> wrap(Other&& other) const {
    return BasicAmbientExecutor<std::decay_t<Other>>(std::forward<Other>(other), value_);
  }

  Inner inner_;
  Ambient value_;
};

// Any executor under a value.
using AmbientExecutor = BasicAmbientExecutor<executor>;

// `ex` with `value` as the thread ambient value of everything it runs; the
// small form when `ex` is a plain io_context executor.
executor with_ambient(const executor& ex, Ambient value);

namespace detail {

using LoopExecutor = asio::io_context::executor_type;
using TrackedLoopExecutor =
    std::decay_t<decltype(asio::prefer(std::declval<LoopExecutor>(), asio::execution::outstanding_work.tracked))>;

// `check(inner)` for the executor under the AmbientExecutor `ex` is, else
// `check(ex)`: what a test of the loop an executor runs on sees through.
template <class Check>
bool through_ambient(const executor& ex, Check check) {
  if (const auto* small = ex.target<BasicAmbientExecutor<LoopExecutor>>()) return check(executor(small->inner()));
  if (const auto* tracked = ex.target<BasicAmbientExecutor<TrackedLoopExecutor>>())
    return check(executor(tracked->inner()));
  if (const auto* wrapper = ex.target<AmbientExecutor>()) return through_ambient(wrapper->inner(), check);
  return check(ex);
}

// The ambient value `ex` sets, or null when it is no AmbientExecutor.
const Ambient* ambient_of(const executor& ex) noexcept;

}  // namespace detail

}  // namespace tarn_agents::aio
