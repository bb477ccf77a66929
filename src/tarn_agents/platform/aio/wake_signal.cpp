#include "tarn_agents/platform/aio/wake_signal.hpp"

#include "tarn_agents/platform/aio/ambient_executor.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <optional>
#include <utility>

namespace tarn_agents::aio {

namespace detail {

namespace {

// How many waiters may be resumed in place one inside another: a chain of
// hops deeper than this goes on through the loop, so the stack stays small.
constexpr int MAX_IN_PLACE_DEPTH = 8;
thread_local int in_place_depth = 0;

template <class Executor>
bool runs_here_as(const executor& ex) noexcept {
  const auto* target = ex.target<Executor>();
  return target && target->running_in_this_thread();
}

}  // namespace

bool loop_runs_here(const executor& ex) noexcept {
  return through_ambient(ex, [](const executor& loop) {
    return runs_here_as<LoopExecutor>(loop) || runs_here_as<TrackedLoopExecutor>(loop);
  });
}

// The waiters parked on one loop, destroyed when the loop is: a waiter's
// coroutine often holds the signal it waits on (a queue, a generator's
// state), and only the loop's end can break that circle.
class ParkedWaiters : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ParkedWaiters(asio::execution_context& context) : service(context) {}

  void add(WakeSignal::Waiter* waiter) {
    std::lock_guard lock(mutex_);
    waiter->parked_in = this;
    waiter->prev = nullptr;
    waiter->next = head_;
    if (head_) head_->prev = waiter;
    head_ = waiter;
  }

  void remove(WakeSignal::Waiter* waiter) {
    std::lock_guard lock(mutex_);
    unlink(waiter);
  }

 private:
  void unlink(WakeSignal::Waiter* waiter) {
    if (waiter->prev) waiter->prev->next = waiter->next;
    if (waiter->next) waiter->next->prev = waiter->prev;
    if (head_ == waiter) head_ = waiter->next;
    waiter->parked_in = nullptr;
    waiter->prev = waiter->next = nullptr;
  }

  // Nothing runs on the loop any more. Each waiter is destroyed on its own:
  // destroying one coroutine may destroy other waiters and signals, which
  // leave the list themselves.
  void shutdown() override {
    for (;;) {
      WakeSignal::Waiter* waiter = nullptr;
      {
        std::lock_guard lock(mutex_);
        if (!head_) return;
        waiter = head_;
        unlink(waiter);
      }
      std::unique_ptr<WakeSignal::Waiter> taken = waiter->owner->take(waiter);
      taken.reset();
    }
  }

  std::mutex mutex_;
  WakeSignal::Waiter* head_ = nullptr;
};

}  // namespace detail

template <class Handler>
struct WakeSignal::WaiterOf final : Waiter {
  explicit WaiterOf(Handler h) : handler(std::move(h)) { ex = asio::get_associated_executor(handler); }
  void resume(boost::system::error_code ec) override { std::move(handler)(ec); }
  void post(boost::system::error_code ec) override {
    asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
  }
  Handler handler;
};

template <class Handler>
void WakeSignal::park(Handler handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto waiter = std::make_unique<WaiterOf<Handler>>(std::move(handler));
  register_parked(*waiter);
  std::unique_lock lock(mutex_);
  if (pending_) {
    pending_ = false;
    lock.unlock();
    // Taken at once, as a dispatch would: the waiter goes on without a trip
    // through its loop.
    waiter->resume({});
    return;
  }
  const std::uint64_t id = waiter->id = ++next_id_;
  waiters_.push_back(std::move(waiter));
  // Under the lock: no notifier (on another thread of a pool) resumes the
  // waiter before its slot is set. The slot is cleared by the handler itself
  // when it is resumed.
  if (slot.is_connected()) slot.assign([this, id](asio::cancellation_type) { cancel(id); });
}

awaitable<void> WakeSignal::wait() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [this](auto handler) { park(std::move(handler)); }, use_awaitable);
}

WakeSignal::Waiter::~Waiter() {
  if (parked_in) parked_in->remove(this);
}

void WakeSignal::register_parked(Waiter& waiter) {
  asio::use_service<detail::ParkedWaiters>(asio::query(waiter.ex, asio::execution::context)).add(&waiter);
  waiter.owner = this;
}

std::unique_ptr<WakeSignal::Waiter> WakeSignal::take(Waiter* waiter) {
  std::lock_guard lock(mutex_);
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (it->get() == waiter) {
      auto taken = std::move(*it);
      waiters_.erase(it);
      return taken;
    }
  }
  return nullptr;
}

// A waiter still parked here is destroyed with its coroutine; the list is
// emptied first, as destroying a coroutine may come back to this signal.
WakeSignal::~WakeSignal() {
  std::vector<std::unique_ptr<Waiter>> left;
  left.swap(waiters_);
}

void WakeSignal::wake(std::unique_ptr<Waiter> waiter, bool in_place) {
  if (in_place && detail::in_place_depth < detail::MAX_IN_PLACE_DEPTH && detail::loop_runs_here(waiter->ex)) {
    ++detail::in_place_depth;
    struct Leave {
      ~Leave() { --detail::in_place_depth; }
    } leave;
    // Resumed as its executor would resume it: with its ambient value.
    std::optional<AmbientScope> ambient;
    if (const Ambient* value = detail::ambient_of(waiter->ex)) ambient.emplace(*value);
    try {
      waiter->resume({});
    } catch (...) {
      // What escapes a resumed coroutine leaves its loop's run(), as it would
      // have from a posted wake-up, not the notifier.
      asio::post(waiter->ex, [error = std::current_exception()] { std::rethrow_exception(error); });
    }
  } else {
    waiter->post({});
  }
}

void WakeSignal::notify(bool in_place) {
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      pending_ = true;
      return;
    }
    waiter = std::move(waiters_.front());
    waiters_.erase(waiters_.begin());
  }
  wake(std::move(waiter), in_place);
}

void WakeSignal::notify_all() {
  std::vector<std::unique_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      pending_ = true;
      return;
    }
    woken.swap(waiters_);
  }
  for (auto& waiter : woken) wake(std::move(waiter));
}

void WakeSignal::reset() {
  std::lock_guard lock(mutex_);
  pending_ = false;
}

void WakeSignal::cancel(std::uint64_t id) {
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if ((*it)->id == id) {
        waiter = std::move(*it);
        waiters_.erase(it);
        break;
      }
    }
  }
  // Posted, never resumed in place: this runs inside the canceller's emit.
  if (waiter) waiter->post(asio::error::operation_aborted);
}

}  // namespace tarn_agents::aio
