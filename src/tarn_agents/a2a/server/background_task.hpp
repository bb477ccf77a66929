#pragma once
// BackgroundTask: a coroutine started on an executor whose end can be awaited
// from any strand and which can be cancelled from any thread. An executor's
// `cancel` runs on the cancel request's strand while the agent's processing
// runs on the strand of the request that started it; this is their meeting
// point.
//
//   auto task = BackgroundTask::spawn(ex, work());
//   task->cancel();                              // any thread
//   bool ended = co_await task->wait_for(5s);    // does not cancel the task again

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace tarn_agents {

class BackgroundTask : public std::enable_shared_from_this<BackgroundTask> {
 public:
  enum class Outcome { running, completed, cancelled, failed };

  // Starts `work` on `ex`. Call it on `ex` (the task's cancellation is wired
  // to it there).
  static std::shared_ptr<BackgroundTask> spawn(aio::executor ex, aio::awaitable<void> work);

  // Requests cancellation; nothing once the task has ended.
  void cancel();

  bool done() const;
  Outcome outcome() const;
  // The failure of a task that ended with an error; null otherwise.
  std::exception_ptr error() const;

  // Waits until the task has ended. Cancelling the wait leaves the task alone.
  aio::awaitable<void> wait();
  // The same with a time limit: false when the limit passed first.
  aio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit);

  explicit BackgroundTask(aio::executor ex) : ex_(ex) {}

 private:
  using Wakeup = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  void finish(std::exception_ptr error);
  // A channel that is woken when the task ends, or null when it has ended.
  std::shared_ptr<Wakeup> register_waiter(const aio::executor& ex);

  aio::executor ex_;
  boost::asio::cancellation_signal signal_;  // used on ex_ only
  mutable std::mutex mutex_;
  Outcome outcome_ = Outcome::running;
  std::exception_ptr error_;
  std::vector<std::shared_ptr<Wakeup>> waiters_;
};

}  // namespace tarn_agents
