#include "tarn_agents/a2a/server/background_task.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tarn_agents {

namespace asio = boost::asio;

std::shared_ptr<BackgroundTask> BackgroundTask::spawn(aio::executor ex, aio::awaitable<void> work) {
  auto task = std::make_shared<BackgroundTask>(ex);
  asio::co_spawn(ex, std::move(work),
                 asio::bind_cancellation_slot(task->signal_.slot(),
                                              [task](std::exception_ptr error) { task->finish(error); }));
  return task;
}

void BackgroundTask::finish(std::exception_ptr error) {
  std::vector<std::shared_ptr<Wakeup>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (!error) {
      outcome_ = Outcome::completed;
    } else if (aio::is_cancellation(error)) {
      outcome_ = Outcome::cancelled;
    } else {
      outcome_ = Outcome::failed;
      error_ = error;
    }
    waiters.swap(waiters_);
  }
  for (auto& waiter : waiters) waiter->try_send(boost::system::error_code{});
}

void BackgroundTask::cancel() {
  asio::post(ex_, [self = shared_from_this()] {
    if (!self->done()) self->signal_.emit(asio::cancellation_type::terminal);
  });
}

bool BackgroundTask::done() const {
  std::lock_guard lock(mutex_);
  return outcome_ != Outcome::running;
}

BackgroundTask::Outcome BackgroundTask::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

std::exception_ptr BackgroundTask::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::shared_ptr<BackgroundTask::Wakeup> BackgroundTask::register_waiter(const aio::executor& ex) {
  std::lock_guard lock(mutex_);
  if (outcome_ != Outcome::running) return nullptr;
  auto waiter = std::make_shared<Wakeup>(ex, 1);
  waiters_.push_back(waiter);
  return waiter;
}

aio::awaitable<void> BackgroundTask::wait() {
  auto waiter = register_waiter(co_await aio::current_executor());
  if (!waiter) co_return;
  co_await waiter->async_receive(aio::use_awaitable);
}

aio::awaitable<bool> BackgroundTask::wait_for(std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await aio::current_executor();
  auto waiter = register_waiter(ex);
  if (!waiter) co_return true;
  asio::steady_timer timer(ex, limit);
  auto first = co_await (waiter->async_receive(aio::use_awaitable) || timer.async_wait(aio::use_awaitable));
  co_return first.index() == 0;
}

}  // namespace tarn_agents
