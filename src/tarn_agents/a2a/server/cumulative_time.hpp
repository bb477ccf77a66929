#pragma once
// CumulativeTime: the "time" every update of a task carries, the seconds since
// it was first applied for that task id.

#include "tarn_agents/a2a/server/executor_tasks.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <string>
#include <utility>

namespace tarn_agents {

class CumulativeTime {
 public:
  // `now` reads a monotonic clock, in seconds.
  CumulativeTime(ExecutorTasks& tasks, std::function<double()> now) : tasks_(tasks), now_(std::move(now)) {}

  // Writes under "time" the seconds since the task's first application (0.0
  // the first time). Nothing for a null `metadata`.
  void apply(const std::string& task_id, boost::json::object* metadata) const {
    if (!metadata) return;
    (*metadata)["time"] = tasks_.seconds_since_start(task_id, now_());
  }

 private:
  ExecutorTasks& tasks_;
  std::function<double()> now_;
};

}  // namespace tarn_agents
