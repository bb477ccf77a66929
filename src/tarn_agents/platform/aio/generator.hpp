#pragma once
// AsyncGenerator<T>: an asynchronous iterator whose producer is a coroutine.
//
//   aio::AsyncGenerator<int> count(int n) {
//     return aio::AsyncGenerator<int>([n](aio::Yield<int> yield) -> aio::awaitable<void> {
//       std::ofstream log("count.log");  // closed exactly once: at the end, on a
//                                        // failure, or when aclose() ends the producer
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
// A pull made on that executor resumes the parked producer directly, and an
// item it yields without awaiting anything else answers the pull at once: no
// trip through the scheduler per item. Every DIRECT_PULLS-th pull goes
// through the executor all the same, so that a consumer that only pulls
// cannot hold its thread for a whole stream.
//
// `try_next()` is a pull that does not wait: the item the producer gives at
// once, or nothing when it would have to wait for something else. A reader
// gathers with it what is ready before acting on it (writing several items in
// one write). A producer it left waiting goes on, and the next pull takes its
// item, as after a cancelled `next()`.
//
// A producer that awaits long work of its own (a step that writes records as
// it goes) can `lend` a source meanwhile: pulls then take items straight from
// the source, without resuming the producer, and `notify()` wakes a pull that
// waits for the source. The producer `reclaim`s the source before it yields
// again, so the source's items come before the ones it yields afterwards.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/wake_signal.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/post.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace tarn_agents::aio {

template <class T>
class AsyncGenerator;
template <class T>
class Yield;

namespace detail {

inline constexpr int DIRECT_PULLS = 64;

// Whether this thread is running inside `ex` now: its io_context's loop, or
// within its strand of one. False for any other kind of executor.
bool running_in_this_thread(const executor& ex) noexcept;

// The producer parked in `yield`: the completion handler of its wait, held in
// place (it is small, and a park per item should cost no allocation).
class ParkedProducer {
 public:
  ParkedProducer() = default;
  ParkedProducer(const ParkedProducer&) = delete;
  ParkedProducer& operator=(const ParkedProducer&) = delete;
  ~ParkedProducer() {
    if (destroy_) destroy_(storage_);
  }

  template <class Handler>
  void park(Handler handler) {
    static_assert(sizeof(Handler) <= sizeof(storage_) && alignof(Handler) <= alignof(std::max_align_t));
    new (storage_) Handler(std::move(handler));
    resume_ = [](void* stored, std::exception_ptr error) {
      Handler resumed(std::move(*static_cast<Handler*>(stored)));
      static_cast<Handler*>(stored)->~Handler();
      std::move(resumed)(std::move(error));
    };
    destroy_ = [](void* stored) { static_cast<Handler*>(stored)->~Handler(); };
  }

  // Resumes the producer on this thread until it next suspends; `error`, when
  // set, is thrown from its `yield`.
  void resume(std::exception_ptr error) {
    auto resume = std::exchange(resume_, nullptr);
    destroy_ = nullptr;
    resume(storage_, std::move(error));
  }

  // Lets go of the producer without resuming it: its coroutine is destroyed
  // through its executor.
  void drop() noexcept {
    resume_ = nullptr;
    if (auto destroy = std::exchange(destroy_, nullptr)) destroy(storage_);
  }

 private:
  alignas(std::max_align_t) unsigned char storage_[32];
  void (*resume_)(void*, std::exception_ptr) = nullptr;
  void (*destroy_)(void*) = nullptr;
};

template <class T>
struct GeneratorState {
  std::function<awaitable<void>(Yield<T>)> body;
  // An item is ready or the producer ended. A consumer waiting on the
  // producer's loop thread is resumed in place (see WakeSignal).
  WakeSignal to_consumer;
  ParkedProducer parked;  // the producer waits for the next pull or the close
  std::optional<executor> ex;
  asio::cancellation_signal cancel;
  // The item of the producer's last `yield`; `ready` while it waits for a
  // pull. A pull moves it out and leaves the husk to the next `yield`.
  std::optional<T> item;
  bool ready = false;
  // Lent by the running producer: gives the next item, or nothing for now.
  std::function<std::optional<T>()> source;
  std::exception_ptr error;
  bool started = false;
  bool running = false;   // producer is executing (not parked in yield)
  bool finished = false;
  bool closing = false;
  bool pulling = false;   // a pull waits for the producer
  int direct_pulls = 0;   // pulls since the last one through the executor

  // Wakes the consumer's wait (a wait checks the state before it suspends,
  // so a signal nobody took is harmless).
  void signal() { to_consumer.notify(); }
  // Drops a signal no wait took.
  void drop_signal() { to_consumer.reset(); }

  // Whether a pull may resume the producer in place: this thread runs
  // inside the producer's executor now. A pull from anywhere else posts it.
  bool runs_here() const { return running_in_this_thread(*ex); }

  // Resumes the parked producer here and now; its `yield` throws
  // aio::Cancelled when the generator is closing.
  void resume_here() {
    running = true;
    parked.resume(closing ? detail::shared_cancelled() : nullptr);
  }
  // Resumes the parked producer through its executor.
  static void resume_later(const std::shared_ptr<GeneratorState>& s) {
    s->running = true;
    s->direct_pulls = 0;
    asio::post(*s->ex, ResumeLater{s});
  }

 private:
  struct ResumeLater {
    std::shared_ptr<GeneratorState> s;
    ResumeLater(std::shared_ptr<GeneratorState> state) : s(std::move(state)) {}
    ResumeLater(ResumeLater&&) noexcept = default;
    ResumeLater& operator=(ResumeLater&&) = delete;
    void operator()() { std::exchange(s, nullptr)->resume_here(); }
    // Dropped unrun by a loop that was stopped and destroyed: the producer's
    // coroutine, which holds the state, is let go too, or the two would keep
    // each other alive.
    ~ResumeLater() {
      if (s) s->parked.drop();
    }
  };
};

}  // namespace detail

// Handed to the producer; `co_await yield(value)` delivers one item.
template <class T>
class Yield {
 public:
  // An operation to await at once, not an awaitable coroutine: a yield costs
  // no coroutine frame of its own.
  auto operator()(T value) const {
    // The state outlives the wait: the producer's coroutine holds it.
    detail::GeneratorState<T>* s = state_.get();
    if (s->closing) throw_cancelled();
    s->item.emplace(std::move(value));
    return asio::async_initiate<const asio::deferred_t&, void(std::exception_ptr)>(
        [s](auto producer) {
          // The producer is suspended here: the item is handed over.
          s->ready = true;
          s->running = false;
          s->parked.park(std::move(producer));
          // A pull that resumed the producer directly finds the item when it
          // regains control; one that had to wait is woken.
          if (s->pulling) s->signal();
        },
        asio::deferred);
  }

  // The same, moving the item out of `value`: a producer whose item is a
  // named variable of its frame need not hold a second one for the call.
  auto take(T& value) const { return (*this)(std::move(value)); }

  // While the producer runs: pulls take items from `source` (see above).
  void lend(std::function<std::optional<T>()> source) const { state_->source = std::move(source); }
  // On the consumer's executor: the lent source has an item for a waiting pull.
  void notify() const {
    if (state_->pulling && state_->source) state_->signal();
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
    // A plain pointer while the pull runs without suspending: the state is
    // this generator's, which the caller keeps meanwhile. A pull that has to
    // start, post or wait goes on in `pull`, which holds the state itself;
    // this frame then stays small enough for the thread's recycled coroutine
    // frames (Asio keeps two per thread).
    detail::GeneratorState<T>* s = state_.get();
    if (!s || s->finished) {
      if (s && s->error) std::rethrow_exception(std::exchange(s->error, nullptr));
      co_return std::nullopt;
    }
    if (s->started && !s->running) {
      // An item delivered after its pull was cancelled is taken without
      // resuming the producer. (The state, not the signal, tells that an
      // item waits.)
      if (s->ready) {
        s->drop_signal();
        s->ready = false;
        co_return std::move(s->item);
      }
      if (s->direct_pulls < detail::DIRECT_PULLS && s->runs_here()) {
        s->direct_pulls += 1;
        s->resume_here();
        if (s->ready) {
          s->ready = false;
          co_return std::move(s->item);
        }
        s->direct_pulls = 0;  // the producer awaits something else: this pull waits for it
      }
    }
    // No item is named in this frame, nor in `pull`'s: a frame holding one
    // can outgrow the thread's recycled coroutine frames, and then comes
    // from malloc at every pull that waits.
    const auto held = state_;
    co_await pull(held);
    co_return answer(*held);
  }

  // The next item when the producer gives it without waiting for anything
  // else; nothing when it would wait (a later next() then takes its item),
  // when it has ended (finished() tells; its error comes with the next
  // next()), when it has not started, or when this pull would have to go
  // through the executor (see DIRECT_PULLS).
  std::optional<T> try_next() {
    detail::GeneratorState<T>* s = state_.get();
    if (!s || !s->started || s->running || s->finished) return std::nullopt;
    if (s->ready) {
      s->drop_signal();
      s->ready = false;
      return std::move(s->item);
    }
    if (s->direct_pulls >= detail::DIRECT_PULLS || !s->runs_here()) return std::nullopt;
    s->direct_pulls += 1;
    s->resume_here();
    if (s->ready) {
      s->ready = false;
      return std::move(s->item);
    }
    s->direct_pulls = 0;  // the producer awaits something else
    return std::nullopt;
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
    if (s->ready) {
      // An item no pull took: dropped, with its signal if one was kept, so
      // the producer's last signal finds room.
      s->ready = false;
      s->item.reset();
      s->drop_signal();
    }
    if (s->running) {
      asio::post(*s->ex, [s] { s->cancel.emit(asio::cancellation_type::terminal); });
    } else {
      detail::GeneratorState<T>::resume_later(s);
    }
    while (!s->finished) {
      std::exception_ptr cancelled;
      try {
        co_await s->to_consumer.wait();
      } catch (...) {
        cancelled = std::current_exception();  // the close was cancelled
      }
      s->ready = false;
      s->item.reset();
      if (cancelled) std::rethrow_exception(cancelled);
    }
    auto e = std::exchange(s->error, nullptr);
    if (e && !is_cancellation(e)) std::rethrow_exception(e);
  }

  bool finished() const noexcept { return !state_ || state_->finished; }

 private:
  // A pull the producer did not answer at once: starts the producer (the
  // first pull), or resumes it through its executor when it is parked (not
  // when a pull that resumed it in place saw it end), then waits until its
  // item is ready (an item of a lent source is made ready as one) or it has
  // ended; `answer` then takes the outcome. A producer that was already
  // running was resumed by a pull that was then cancelled: its item answers
  // this pull.
  static awaitable<void> pull(std::shared_ptr<detail::GeneratorState<T>> s) {
    if (!s->started) {
      start(s, co_await asio::this_coro::executor);  // runs the producer up to its first wait
    } else if (!s->running && !s->ready && !s->finished) {
      detail::GeneratorState<T>::resume_later(s);
    }
    s->pulling = true;
    struct Done {
      detail::GeneratorState<T>& s;
      ~Done() { s.pulling = false; }
    } done{*s};
    while (!s->ready && !s->finished) {
      if (s->source && take_lent(*s)) break;
      co_await s->to_consumer.wait();
    }
  }

  // The next item of the lent source, made ready as the producer's would
  // be; false when the source has none for now. (The producer runs, and
  // yields only after reclaiming its source, so the slot is free.)
  static bool take_lent(detail::GeneratorState<T>& s) {
    s.item = s.source();
    s.ready = s.item.has_value();
    return s.ready;
  }

  // What a pull that waited answers: the ready item, the producer's error,
  // or the end.
  static std::optional<T> answer(detail::GeneratorState<T>& s) {
    if (s.ready) {
      s.ready = false;
      return std::move(s.item);
    }
    if (s.error) std::rethrow_exception(std::exchange(s.error, nullptr));
    return std::nullopt;
  }

  static void start(const std::shared_ptr<detail::GeneratorState<T>>& s, executor ex) {
    s->started = true;
    s->running = true;
    s->ex.emplace(ex);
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
    s->ready = false;
    s->item.reset();
    s->finished = true;
    s->running = false;
    s->signal();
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
      detail::GeneratorState<T>::resume_later(s);
    }
  }

  std::shared_ptr<detail::GeneratorState<T>> state_;
};

}  // namespace tarn_agents::aio
