#pragma once
// Blocking work from a coroutine: `offload(fn)` runs `fn` on the blocking
// pool (blocking_pool.hpp) and resumes the awaiting coroutine on its own
// executor with the result or the exception. `fn` runs with the caller's
// thread ambient value (thread_ambient.hpp). The callable moves to the pool
// and is released there once it returned, while the caller's loop runs
// other work: it owns what it holds.
//
// A blocking call cannot be interrupted: when the awaiting coroutine is
// cancelled, `fn` still runs to its end, its result is dropped, and the
// coroutine sees its cancellation on its own executor once `fn` returned.
//
// Nor does it hold its caller's loop: the caller's execution context (a
// plain io_context, a strand of one, a server's loop) may be stopped and
// destroyed while `fn` runs. The awaiting coroutine is then destroyed with
// that context, on the thread that destroys it, as the context destroys
// every operation it still holds; `fn` runs to its end on its pool thread
// and its result (or exception) is dropped there. Nothing completes into the
// freed context (see offload_callers.hpp). While the caller waits, its
// context counts the call as outstanding work: a loop that runs until it
// runs out of work (run_blocking's) waits for the call.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/blocking_pool.hpp"
#include "tarn_agents/platform/aio/offload_callers.hpp"
#include "tarn_agents/platform/aio/thread_ambient.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarn_agents::aio {

namespace detail {

// What a blocking call ended with, as its caller receives it.
template <class R>
struct OffloadOutcome {
  std::exception_ptr error;
  std::optional<R> value;
};

template <>
struct OffloadOutcome<void> {
  std::exception_ptr error;
};

// One blocking call of `F` whose caller waits with `Handler`.
template <class F, class Handler>
class OffloadCall final : public PendingOffload {
 public:
  using Result = std::invoke_result_t<F&>;
  using CallerExecutor = asio::associated_executor_t<Handler>;
  using Work = std::decay_t<decltype(asio::prefer(std::declval<const CallerExecutor&>(),
                                                  asio::execution::outstanding_work.tracked))>;

  OffloadCall(F&& fn, Handler&& handler, std::shared_ptr<OffloadCallers> callers)
      : PendingOffload(std::move(callers)),
        fn_(std::move(fn)),
        ambient_(thread_ambient()),
        handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(*handler_), asio::execution::outstanding_work.tracked)) {}

  void run() noexcept override {
    try {
      AmbientScope scope(std::move(ambient_));
      if constexpr (std::is_void_v<Result>) {
        (*fn_)();
      } else {
        outcome_.value.emplace((*fn_)());
      }
    } catch (...) {
      outcome_.error = std::current_exception();
    }
    deliver();
  }

  void refuse() noexcept override {
    outcome_.error = refused_at_exit();
    deliver();
  }

  void abandon() noexcept override {
    const bool dropped = callers_->take(this, [&] { drop_caller(); });
    release(dropped ? 2 : 1);
  }

 private:
  // Hands the outcome to the caller, on its executor.
  void deliver() noexcept {
    fn_.reset();  // the callable ends here, on its pool thread
    // Under the registry's lock the caller's context cannot end: the call
    // goes to the caller's executor, which from then on holds the registry's
    // share of it and the context's work. No copy of the result stays here.
    const bool delivered = callers_->take(this, [&] {
      const CallerExecutor caller = asio::get_associated_executor(*handler_);
      asio::post(caller, Delivery(this));
      work_.reset();
    });
    if (!delivered) {
      // The caller was destroyed with its context: the outcome is dropped.
      outcome_.error = nullptr;
      if constexpr (!std::is_void_v<Result>) outcome_.value.reset();
    }
    release(1);
  }

  // Hands the outcome to the caller on its executor; dropped unrun (the
  // caller's context destroyed meanwhile), it destroys the handler there.
  class Delivery {
   public:
    explicit Delivery(OffloadCall* call) noexcept : call_(call) {}
    Delivery(Delivery&& other) noexcept : call_(std::exchange(other.call_, nullptr)) {}
    Delivery& operator=(Delivery&&) = delete;
    ~Delivery() {
      if (!call_) return;
      call_->handler_.reset();
      call_->release(1);
    }
    void operator()() {
      // The call is freed before the upcall, as Asio frees an operation.
      OffloadCall* call = std::exchange(call_, nullptr);
      Handler handler = std::move(*call->handler_);
      OffloadOutcome<Result> outcome = std::move(call->outcome_);
      // A result type with no move leaves its copy behind, which the pool
      // thread's release may free only after the caller has gone on.
      if constexpr (!std::is_void_v<Result>) call->outcome_.value.reset();
      call->outcome_.error = nullptr;
      call->handler_.reset();
      call->release(1);
      std::move(handler)(std::move(outcome));
    }

   private:
    OffloadCall* call_;
  };

  void drop_caller() noexcept override {
    handler_.reset();
    work_.reset();
  }

  std::optional<F> fn_;
  Ambient ambient_;
  std::optional<Handler> handler_;
  std::optional<Work> work_;
  OffloadOutcome<Result> outcome_;
};

// Starts the call when the caller is suspended. It holds only a pointer to
// the callable in the caller's frame, which moves into the call: no
// temporary with captures in the co_await expression (g++ 12).
template <class F>
struct StartOffload {
  F* fn;

  template <class Handler>
  void operator()(Handler handler) const {
    asio::execution_context& context = asio::query(asio::get_associated_executor(handler), asio::execution::context);
    auto* call = new OffloadCall<F, Handler>(std::move(*fn), std::move(handler), offload_callers(context));
    call->start();
  }
};

}  // namespace detail

template <class F>
auto offload(F fn) -> awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Outcome = detail::OffloadOutcome<R>;
  const detail::StartOffload<F> start{&fn};
  // Awaited as an operation, not a coroutine: no frame of its own, and the
  // caller's cancellation slot is left alone (a blocking call is not
  // interrupted).
  Outcome outcome = co_await asio::async_initiate<const asio::deferred_t&, void(Outcome)>(start, asio::deferred);
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    const bool throws = co_await asio::this_coro::throw_if_cancelled();
    if (throws) throw boost::system::system_error(asio::error::operation_aborted, "offload");
  }
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

}  // namespace tarn_agents::aio
