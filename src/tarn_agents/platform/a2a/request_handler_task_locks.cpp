#include "tarn_agents/platform/a2a/detail/request_handler_task_locks.hpp"

namespace tarn_agents::a2a {

TaskLocks::Guard::~Guard() {
  if (!owner_ || !entry_) return;
  entry_->slot.try_receive([](boost::system::error_code) {});
  owner_->leave(entry_);
}

aio::awaitable<TaskLocks::Guard> TaskLocks::acquire(const std::string& task_id) {
  auto ex = co_await aio::current_executor();
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[task_id];
    if (!slot) slot = std::make_shared<Entry>(ex, task_id);
    entry = slot;
    ++entry->users;
  }
  // A free lock is taken at once: an async_send would complete through the
  // loop even with room in the slot.
  if (entry->slot.try_send(boost::system::error_code{})) co_return Guard(this, std::move(entry));
  try {
    co_await entry->slot.async_send(boost::system::error_code{}, aio::use_awaitable);
  } catch (...) {
    leave(entry);
    throw;
  }
  co_return Guard(this, std::move(entry));
}

void TaskLocks::leave(const std::shared_ptr<Entry>& entry) {
  std::lock_guard lock(mutex_);
  if (--entry->users == 0) entries_.erase(entry->task_id);
}

}  // namespace tarn_agents::a2a
