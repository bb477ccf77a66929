#pragma once
// AsyncGenerator<T>: an asynchronous iterator whose producer is a coroutine.
//
//   aio::AsyncGenerator<int> count(int n) {
//     return aio::AsyncGenerator<int>([n](aio::Yield<int> yield) -> aio::awaitable<void> {
//       auto guard = make_scope_exit(...);        // runs exactly once
//       for (int i = 0; i < n; ++i) co_await yield(i);
//     });
//   }
//   while (auto item = co_await gen.next()) use(*item);
//
// Pull-driven: the producer starts at the first `next()` and runs only while
// the consumer awaits an item; after handing one over it stays suspended in
// `yield` until the next pull. An exception of the producer reaches the
// consumer at the next pull. `aclose()` ends a suspended producer by raising
// `aio::Cancelled` inside its `yield` and waits for its clean-up; destroying a
// started generator does the same without waiting (the clean-up runs on the
// executor). A producer that catches the cancellation and yields again is
// cancelled again. A coroutine that was cancelled calls
// `co_await aio::clear_cancellation()` before `co_await gen.aclose()`: its
// await would be refused otherwise (`aio::aclose_catching` in aio/close.hpp
// is that close for a reader that stops early).
//
// A cancelled `next()` leaves the producer as it is: it finishes the item it
// was making, and the next pull takes that item without resuming it, so the
// producer never runs more than one item ahead and no item is lost.
//
// Producer and consumer alternate strictly on the consumer's executor; use a
// strand (or a one-thread io_context) when the executor runs on several threads.
//
// A producer that awaits long work of its own (a step that writes records as
// it goes) can `lend` a source meanwhile: pulls then take items straight from
// the source, without resuming the producer, and `notify()` wakes a pull that
// waits for the source. The producer `reclaim`s the source before it yields
// again, so the source's items come before the ones it yields afterwards.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tarn_agents::aio {

template <class T>
class AsyncGenerator;
template <class T>
class Yield;

namespace detail {

using Signal = asio::experimental::channel<void(boost::system::error_code)>;

template <class T>
struct GeneratorState {
  std::function<awaitable<void>(Yield<T>)> body;
  std::optional<Signal> to_consumer;  // an item is ready or the producer ended
  std::optional<Signal> to_producer;  // the consumer pulls again or closes
  std::optional<executor> ex;
  asio::cancellation_signal cancel;
  std::optional<T> item;
  // Lent by the running producer: gives the next item, or nothing for now.
  std::function<std::optional<T>()> source;
  std::exception_ptr error;
  bool started = false;
  bool running = false;   // producer is executing (not parked in yield)
  bool finished = false;
  bool closing = false;
  bool pulling = false;   // a pull waits for the producer
};

}  // namespace detail

// Handed to the producer; `co_await yield(value)` delivers one item.
template <class T>
class Yield {
 public:
  awaitable<void> operator()(T value) const {
    auto s = state_;
    if (s->closing) throw Cancelled();
    s->item.emplace(std::move(value));
    s->running = false;
    s->to_consumer->try_send(boost::system::error_code{});
    boost::system::error_code ec;
    co_await s->to_producer->async_receive(asio::redirect_error(use_awaitable, ec));
    s->running = true;
    if (ec || s->closing) throw Cancelled();
  }

  // While the producer runs: pulls take items from `source` (see above).
  void lend(std::function<std::optional<T>()> source) const { state_->source = std::move(source); }
  // On the consumer's executor: the lent source has an item for a waiting pull.
  void notify() const {
    if (state_->pulling && state_->source) state_->to_consumer->try_send(boost::system::error_code{});
  }
  void reclaim() const { state_->source = nullptr; }
  // Whether the consumer closed the generator (or let go of it).
  bool closing() const noexcept { return state_->closing; }

 private:
  friend class AsyncGenerator<T>;
  explicit Yield(std::shared_ptr<detail::GeneratorState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::GeneratorState<T>> state_;
};

template <class T>
class AsyncGenerator {
 public:
  using value_type = T;
  using Body = std::function<awaitable<void>(Yield<T>)>;

  AsyncGenerator() = default;  // an empty generator: ends at once
  explicit AsyncGenerator(Body body) : state_(std::make_shared<detail::GeneratorState<T>>()) {
    state_->body = std::move(body);
  }
  AsyncGenerator(AsyncGenerator&&) noexcept = default;
  AsyncGenerator& operator=(AsyncGenerator&& other) noexcept {
    if (this != &other) {
      abandon();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AsyncGenerator(const AsyncGenerator&) = delete;
  AsyncGenerator& operator=(const AsyncGenerator&) = delete;
  ~AsyncGenerator() { abandon(); }

  // The next item, or nothing when the producer has ended.
  awaitable<std::optional<T>> next() {
    auto s = state_;
    if (!s || s->finished) {
      if (s && s->error) std::rethrow_exception(std::exchange(s->error, nullptr));
      co_return std::nullopt;
    }
    if (!s->started) {
      start(s, co_await asio::this_coro::executor);
    } else if (!s->running) {
      // An item delivered after its pull was cancelled is taken without
      // resuming the producer. (Its signal may be missing: in Boost 1.81 a
      // cancelled receive leaves the channel refusing try_send until the next
      // receive waits. The state, not the signal, tells that an item waits.)
      if (s->item) {
        s->to_consumer->try_receive([](boost::system::error_code) {});
        co_return take_item(*s);
      }
      s->running = true;
      s->to_producer->try_send(boost::system::error_code{});
    }
    // Waits for the producer's item or end. A producer that was already
    // running was resumed by a pull that was then cancelled: its item
    // answers this pull.
    std::optional<T> lent;
    {
      s->pulling = true;
      struct Done {
        detail::GeneratorState<T>& s;
        ~Done() { s.pulling = false; }
      } done{*s};
      while (!s->item && !s->finished) {
        if (s->source && (lent = s->source())) break;
        co_await s->to_consumer->async_receive(use_awaitable);
      }
    }
    if (lent) co_return lent;
    if (s->item) co_return take_item(*s);
    if (s->error) std::rethrow_exception(std::exchange(s->error, nullptr));
    co_return std::nullopt;
  }

  // Ends the producer early and waits for its clean-up. An error the producer
  // raises while closing (other than the cancellation) is rethrown; when the
  // wait itself is cancelled, the cancellation is thrown.
  awaitable<void> aclose() {
    auto s = state_;
    if (!s || s->finished) co_return;
    if (!s->started) {
      s->finished = true;
      co_return;
    }
    s->closing = true;
    if (s->item) {
      // An item no pull took: dropped, with its signal if one was kept, so
      // the producer's last signal finds room.
      s->item.reset();
      s->to_consumer->try_receive([](boost::system::error_code) {});
    }
    if (s->running) {
      asio::post(*s->ex, [s] { s->cancel.emit(asio::cancellation_type::terminal); });
    } else {
      s->to_producer->try_send(boost::system::error_code{});
    }
    while (!s->finished) {
      boost::system::error_code ec;
      co_await s->to_consumer->async_receive(asio::redirect_error(use_awaitable, ec));
      s->item.reset();
      if (ec) throw boost::system::system_error(ec);  // the close was cancelled
    }
    auto e = std::exchange(s->error, nullptr);
    if (e && !is_cancellation(e)) std::rethrow_exception(e);
  }

  bool finished() const noexcept { return !state_ || state_->finished; }

 private:
  static std::optional<T> take_item(detail::GeneratorState<T>& s) {
    std::optional<T> out(std::move(*s.item));
    s.item.reset();
    return out;
  }

  static void start(const std::shared_ptr<detail::GeneratorState<T>>& s, executor ex) {
    s->started = true;
    s->running = true;
    s->ex.emplace(ex);
    s->to_consumer.emplace(ex, 1);
    s->to_producer.emplace(ex, 1);
    // The completion handler holds the state until the producer's coroutine
    // has wholly ended: its cancellation state lives in `cancel`, and Asio
    // still touches it after the body returned, when the generator may be
    // gone already.
    asio::co_spawn(ex, run(s), asio::bind_cancellation_slot(s->cancel.slot(), [s](std::exception_ptr) {}));
  }

  static awaitable<void> run(std::shared_ptr<detail::GeneratorState<T>> s) {
    try {
      co_await s->body(Yield<T>(s));
    } catch (...) {
      s->error = std::current_exception();
    }
    s->item.reset();
    s->finished = true;
    s->running = false;
    s->to_consumer->try_send(boost::system::error_code{});
  }

  // Called when the consumer lets go without closing: a started producer is
  // cancelled and unwinds on its executor.
  void abandon() noexcept {
    auto s = std::move(state_);
    if (!s || !s->started || s->finished) return;
    s->closing = true;
    if (s->running) {
      asio::post(*s->ex, [s] { s->cancel.emit(asio::cancellation_type::terminal); });
    } else {
      s->to_producer->try_send(boost::system::error_code{});
    }
  }

  std::shared_ptr<detail::GeneratorState<T>> state_;
};

}  // namespace tarn_agents::aio
