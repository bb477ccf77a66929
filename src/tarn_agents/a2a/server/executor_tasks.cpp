#include "tarn_agents/a2a/server/executor_tasks.hpp"

#include <algorithm>

namespace tarn_agents {

void ExecutorTasks::set_processing(const std::string& task_id, const std::shared_ptr<BackgroundTask>& processing) {
  std::lock_guard lock(mutex_);
  tasks_[task_id].processing = processing;
}

std::shared_ptr<BackgroundTask> ExecutorTasks::processing(const std::string& task_id) const {
  std::lock_guard lock(mutex_);
  auto task = tasks_.find(task_id);
  if (task == tasks_.end() || !task->second.processing) return nullptr;
  return task->second.processing->lock();
}

bool ExecutorTasks::has_processing(const std::string& task_id) const {
  std::lock_guard lock(mutex_);
  auto task = tasks_.find(task_id);
  return task != tasks_.end() && task->second.processing.has_value();
}

bool ExecutorTasks::see_artifact(const std::string& task_id, const std::string& hash) {
  std::lock_guard lock(mutex_);
  return tasks_[task_id].seen_artifact_hashes.insert(hash).second;
}

bool ExecutorTasks::streaming_started(const std::string& task_id) const {
  std::lock_guard lock(mutex_);
  auto task = tasks_.find(task_id);
  return task != tasks_.end() && task->second.streaming;
}

void ExecutorTasks::mark_streaming(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  tasks_[task_id].streaming = true;
}

std::string ExecutorTasks::streaming_artifact_id(const std::string& task_id, const std::string& candidate) {
  std::lock_guard lock(mutex_);
  auto& id = tasks_[task_id].streaming_artifact_id;
  if (!id) id = candidate;
  return *id;
}

double ExecutorTasks::seconds_since_start(const std::string& task_id, double now) {
  std::lock_guard lock(mutex_);
  auto& started_at = tasks_[task_id].started_at;
  if (!started_at) {
    started_at = now;
    return 0.0;
  }
  return std::max(0.0, now - *started_at);
}

void ExecutorTasks::restart_clock(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  auto task = tasks_.find(task_id);
  if (task == tasks_.end()) return;
  task->second.started_at.reset();
  drop_if_empty(task);
}

void ExecutorTasks::remove(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  tasks_.erase(task_id);
}

bool ExecutorTasks::contains(const std::string& task_id) const {
  std::lock_guard lock(mutex_);
  return tasks_.contains(task_id);
}

void ExecutorTasks::drop_if_empty(std::map<std::string, ExecutorTask>::iterator task) {
  if (task->second.empty()) tasks_.erase(task);
}

}  // namespace tarn_agents
