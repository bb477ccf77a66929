#include "tarn_agents/agent/graph_context_vars.hpp"

namespace tarn_agents {

bool StepCounters::add_if_absent(const std::string& thread_id) {
  std::lock_guard lock(mutex_);
  return counts_.emplace(thread_id, 0).second;
}

std::int64_t StepCounters::draw(const std::string& thread_id) {
  std::lock_guard lock(mutex_);
  return ++counts_[thread_id];
}

void StepCounters::remove(const std::string& thread_id) {
  std::lock_guard lock(mutex_);
  counts_.erase(thread_id);
}

std::optional<std::int64_t> StepCounters::count(const std::string& thread_id) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(thread_id);
  if (it == counts_.end()) return std::nullopt;
  return it->second;
}

bool StepCounters::empty() const {
  std::lock_guard lock(mutex_);
  return counts_.empty();
}

}  // namespace tarn_agents
