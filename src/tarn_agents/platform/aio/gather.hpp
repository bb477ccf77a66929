#pragma once
// CompletionQueue<T>: spawn coroutines on an executor and take their results
// in the order they finish ("gather in completion order"). A failure is
// delivered as the exception of the `next()` that takes it; `wait_all()`
// waits for every task instead, waking once rather than per task. Remaining tasks
// can be cancelled; `aclose()` cancels them and waits until all have ended.
// A coroutine that was cancelled (in `next()`, say) calls
// `co_await aio::clear_cancellation()` before `co_await queue.aclose()`: its
// await would be refused otherwise (see aio/close.hpp). Destroying the queue
// cancels the tasks without waiting for them.
//
// Spawned tasks outlive the queue's owner only until they observe the
// cancellation, so they must own what they use (capture by value or by
// shared pointer).

#include "tarn_agents/platform/aio/ambient_executor.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tarn_agents::aio {

template <class T>
class CompletionQueue {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  struct Completed {
    std::size_t index;  // order of spawning
    std::variant<Stored, std::exception_ptr> outcome;
  };

  explicit CompletionQueue(executor ex) : state_(std::make_shared<State>(ex)) {}
  CompletionQueue(const CompletionQueue&) = delete;
  CompletionQueue& operator=(const CompletionQueue&) = delete;
  ~CompletionQueue() { cancel_all(); }

  // Starts `task`; returns its index. Called on a thread running the
  // queue's loop, the task runs at once until it first waits, as a spawned
  // coroutine would, and reports its end straight to the queue rather than
  // through a post and a dispatch: a task is a few hundred instructions of
  // bookkeeping instead of a few thousand. Elsewhere it is spawned onto the
  // loop.
  std::size_t spawn(awaitable<T> task) {
    auto s = state_;
    std::size_t index = s->tasks.size();
    Task& spawned = s->tasks.emplace_back();
    ++s->pending;
    // Room for every task's outcome, grown in large steps: tasks that end at
    // once report while the next ones are spawned.
    if (s->results.capacity() < s->tasks.size()) s->results.reserve(std::max<std::size_t>(8, 2 * s->tasks.size()));
    const bool on_its_loop = detail::through_ambient(s->ex, [](const executor& inner) {
      const auto* loop = inner.target<asio::io_context::executor_type>();
      return loop && loop->running_in_this_thread();
    });
    if (on_its_loop) {
      asio::cancellation_slot slot = spawned.signal.slot();
      asio::detail::awaitable_thread<executor>(run_task(std::move(task), Handler{s, index}), s->ex, slot,
                                               asio::cancellation_state(slot))
          .launch();
    } else {
      asio::co_spawn(s->ex, std::move(task), asio::bind_cancellation_slot(spawned.signal.slot(), Handler{s, index}));
    }
    return index;
  }

  std::size_t size() const noexcept { return state_->tasks.size(); }
  std::size_t remaining() const noexcept { return state_->pending + state_->unread(); }

  // The next finished task's index and outcome, or nothing when all are taken.
  awaitable<std::optional<Completed>> next_outcome() {
    auto s = state_;
    while (s->unread() == 0) {
      if (s->pending == 0) co_return std::nullopt;
      co_await s->notify.async_receive(use_awaitable);
    }
    Completed c = std::move(s->results[s->read++]);
    if (s->unread() == 0) s->clear_results();
    co_return c;
  }

  // The next finished task's index and value; its exception is rethrown here.
  awaitable<std::optional<std::pair<std::size_t, Stored>>> next() {
    auto c = co_await next_outcome();
    if (!c) co_return std::nullopt;
    if (auto* e = std::get_if<std::exception_ptr>(&c->outcome)) std::rethrow_exception(*e);
    co_return std::make_pair(c->index, std::move(std::get<Stored>(c->outcome)));
  }

  // Waits until every task has ended, or rethrows the first failure as soon
  // as it comes (the other tasks go on: close the queue to stop them). Values
  // of tasks that succeed are dropped. The waiter is woken once, not per
  // task, as `next()` would be.
  awaitable<void> wait_all() {
    auto s = state_;
    struct WakeEachAgain {
      State& s;
      ~WakeEachAgain() { s.wake_each = true; }
    } restore{*s};
    s->wake_each = false;
    while (true) {
      for (std::size_t i = s->read; i < s->results.size(); ++i)
        if (auto* e = std::get_if<std::exception_ptr>(&s->results[i].outcome)) {
          std::exception_ptr failure = *e;
          s->clear_results();
          std::rethrow_exception(failure);
        }
      s->clear_results();
      if (s->pending == 0) co_return;
      co_await s->notify.async_receive(use_awaitable);
    }
  }

  // Requests cancellation of every task still running.
  void cancel_all() noexcept {
    auto s = state_;
    if (!s) return;
    for (Task& task : s->tasks)
      if (!task.done) task.signal.emit(asio::cancellation_type::terminal);
  }

  // Cancels what still runs and waits until every task has ended. When the
  // wait itself is cancelled, the cancellation is thrown: tasks may still run.
  awaitable<void> aclose() {
    auto s = state_;
    cancel_all();
    while (s->pending > 0) {
      boost::system::error_code ec;
      co_await s->notify.async_receive(asio::redirect_error(use_awaitable, ec));
      if (ec) throw boost::system::system_error(ec);
    }
    s->clear_results();
  }

 private:
  struct Task {
    asio::cancellation_signal signal;
    bool done = false;
  };

  struct State {
    explicit State(executor e) : ex(e), notify(e, 1) {}
    executor ex;
    asio::experimental::channel<void(boost::system::error_code)> notify;
    std::deque<Task> tasks;  // a deque: a signal stays where its slot points
    std::vector<Completed> results;  // finished and not yet taken from `read` on
    std::size_t read = 0;
    std::size_t pending = 0;
    bool wake_each = true;  // false while `wait_all()` waits

    std::size_t unread() const noexcept { return results.size() - read; }
    void clear_results() noexcept {
      results.clear();
      read = 0;
    }
  };

  struct Handler {
    std::shared_ptr<State> s;
    std::size_t index;
    void finish(std::variant<Stored, std::exception_ptr> outcome) {
      s->tasks[index].done = true;
      --s->pending;
      const bool failed = std::holds_alternative<std::exception_ptr>(outcome);
      if (s->wake_each || failed) s->results.push_back(Completed{index, std::move(outcome)});
      if (s->wake_each || failed || s->pending == 0) s->notify.try_send(boost::system::error_code{});
    }
    void operator()(std::exception_ptr e) requires std::is_void_v<T> {
      if (e) finish(e); else finish(std::monostate{});
    }
    template <class U = Stored>
    void operator()(std::exception_ptr e, U value) requires(!std::is_void_v<T>) {
      if (e) finish(e); else finish(std::move(value));
    }
  };

  // The first frame of a task started in place: it runs the task and hands
  // the outcome to the queue. The work it holds keeps the loop running while
  // the task waits, as a spawned task's does.
  static asio::awaitable<asio::detail::awaitable_thread_entry_point, executor> run_task(awaitable<T> task,
                                                                                        Handler handler) {
    const auto work = asio::prefer(handler.s->ex, asio::execution::outstanding_work.tracked);
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await std::move(task);
      } catch (...) {
        failure = std::current_exception();
      }
      handler(failure);
    } else {
      std::optional<T> value;
      try {
        value.emplace(co_await std::move(task));
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) handler.finish(failure); else handler.finish(std::move(*value));
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace tarn_agents::aio
