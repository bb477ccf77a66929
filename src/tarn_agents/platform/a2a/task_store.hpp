#pragma once
// Where the request handler keeps tasks between requests. InMemoryTaskStore
// holds them in the process, for the life of the store; it is safe under
// concurrent requests (each call copies a task in or out under a lock).

#include "tarn_agents/platform/a2a/task.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarn_agents::a2a {

class TaskStore {
 public:
  virtual ~TaskStore() = default;
  virtual aio::awaitable<std::optional<Task>> get(std::string task_id) = 0;
  // Saves `task` under its id, replacing what was there.
  virtual aio::awaitable<void> save(Task task) = 0;
  virtual aio::awaitable<void> remove(std::string task_id) = 0;
};

class InMemoryTaskStore : public TaskStore {
 public:
  aio::awaitable<std::optional<Task>> get(std::string task_id) override;
  aio::awaitable<void> save(Task task) override;
  aio::awaitable<void> remove(std::string task_id) override;

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Task> tasks_;
};

}  // namespace tarn_agents::a2a
