#include "tarn_agents/agent/graph/step_book.hpp"

#include <set>
#include <utility>

namespace tarn_agents {

namespace {

// Keeps the first occurrence of each id, in order.
void drop_repeats(std::vector<std::string>& ids) {
  std::set<std::string> seen;
  std::vector<std::string> unique;
  for (auto& id : ids) {
    if (seen.insert(id).second) unique.push_back(std::move(id));
  }
  ids = std::move(unique);
}

}  // namespace

void StepBook::open_thread(const std::string& thread_id) {
  std::lock_guard lock(mutex_);
  Thread& thread = entry(thread_id);
  thread.tool_parents.clear();
  thread.completed.clear();
}

void StepBook::close_thread(const std::string& thread_id) {
  std::lock_guard lock(mutex_);
  threads_.erase(thread_id);
  thread_count_.store(threads_.size(), std::memory_order_release);
}

void StepBook::set_status_step(const std::string& thread_id, std::string step_id) {
  std::lock_guard lock(mutex_);
  entry(thread_id).status_step = std::move(step_id);
}

std::string StepBook::status_step(const std::string& thread_id) const {
  std::lock_guard lock(mutex_);
  auto thread = threads_.find(thread_id);
  return thread == threads_.end() ? std::string() : thread->second.status_step;
}

void StepBook::link_tool_call(const std::string& thread_id, const std::string& tool_call_id, std::string step_id) {
  std::lock_guard lock(mutex_);
  entry(thread_id).tool_parents[tool_call_id] = std::move(step_id);
}

std::optional<std::string> StepBook::tool_parent_step(const std::string& thread_id,
                                                      const std::string& tool_call_id) const {
  std::lock_guard lock(mutex_);
  auto thread = threads_.find(thread_id);
  if (thread == threads_.end()) return std::nullopt;
  auto parent = thread->second.tool_parents.find(tool_call_id);
  if (parent == thread->second.tool_parents.end()) return std::nullopt;
  return parent->second;
}

void StepBook::record_tool_completion(const std::string& thread_id, const std::string& own_step,
                                      const std::vector<std::string>& reported_steps) {
  std::lock_guard lock(mutex_);
  Thread& thread = entry(thread_id);
  if (!own_step.empty()) {
    thread.completed.push_back(own_step);
    thread.own_completed.push_back(own_step);
  }
  for (const auto& id : reported_steps) {
    if (!id.empty()) thread.completed.push_back(id);
  }
  drop_repeats(thread.completed);
  drop_repeats(thread.own_completed);
}

std::vector<std::string> StepBook::completed_steps(const std::string& thread_id) const {
  std::lock_guard lock(mutex_);
  auto thread = threads_.find(thread_id);
  return thread == threads_.end() ? std::vector<std::string>{} : thread->second.completed;
}

std::vector<std::string> StepBook::own_completed_steps(const std::string& thread_id) const {
  std::lock_guard lock(mutex_);
  auto thread = threads_.find(thread_id);
  return thread == threads_.end() ? std::vector<std::string>{} : thread->second.own_completed;
}

bool StepBook::empty() const { return thread_count_.load(std::memory_order_acquire) == 0; }

StepBook::Thread& StepBook::entry(const std::string& thread_id) {
  Thread& thread = threads_[thread_id];
  thread_count_.store(threads_.size(), std::memory_order_release);
  return thread;
}

}  // namespace tarn_agents
