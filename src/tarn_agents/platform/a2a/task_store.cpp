#include "tarn_agents/platform/a2a/task_store.hpp"

namespace tarn_agents::a2a {

aio::awaitable<std::optional<Task>> InMemoryTaskStore::get(std::string task_id) {
  std::optional<Task> task;
  {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(task_id);
    if (it != tasks_.end()) task = it->second;
  }
  co_return task;
}

aio::awaitable<void> InMemoryTaskStore::save(Task task) {
  {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(task.id);
    if (it != tasks_.end()) {
      it->second = std::move(task);
    } else {
      std::string id = task.id;
      tasks_.emplace(std::move(id), std::move(task));
    }
  }
  co_return;
}

aio::awaitable<void> InMemoryTaskStore::remove(std::string task_id) {
  {
    std::lock_guard lock(mutex_);
    tasks_.erase(task_id);
  }
  co_return;
}

std::size_t InMemoryTaskStore::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace tarn_agents::a2a
