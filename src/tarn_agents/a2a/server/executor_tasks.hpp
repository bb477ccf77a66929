#pragma once
// What an executor keeps of each A2A task it serves: one ExecutorTask per
// task id. One executor serves every request of its application, on several
// threads at once (the cancel of a task arrives on another request's strand
// than its execute), so every operation locks. A run removes its task when it
// ends, and so does a cancel.

#include "tarn_agents/a2a/server/background_task.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tarn_agents {

struct ExecutorTask {
  // The processing of the running task. The processing's own coroutines own
  // it: it is bound to the server's io_context and must not outlive them.
  std::optional<std::weak_ptr<BackgroundTask>> processing;
  std::set<std::string> seen_artifact_hashes;
  bool streaming = false;  // a piece of the answer text was sent
  std::optional<std::string> streaming_artifact_id;
  std::optional<double> started_at;  // monotonic seconds of the first cumulative time

  bool empty() const noexcept {
    return !processing && seen_artifact_hashes.empty() && !streaming && !streaming_artifact_id && !started_at;
  }
};

class ExecutorTasks {
 public:
  void set_processing(const std::string& task_id, const std::shared_ptr<BackgroundTask>& processing);
  // The task's processing while it is alive.
  std::shared_ptr<BackgroundTask> processing(const std::string& task_id) const;
  bool has_processing(const std::string& task_id) const;

  // Whether the artifact `hash` is new for the task (it is then seen).
  bool see_artifact(const std::string& task_id, const std::string& hash);
  bool streaming_started(const std::string& task_id) const;
  void mark_streaming(const std::string& task_id);
  // The artifact id of the task's answer text: `candidate` the first time,
  // the first one's afterwards.
  std::string streaming_artifact_id(const std::string& task_id, const std::string& candidate);
  // Seconds since the task's first call (0.0 the first time).
  double seconds_since_start(const std::string& task_id, double now);
  // The next call of seconds_since_start starts the task's clock again.
  void restart_clock(const std::string& task_id);

  void remove(const std::string& task_id);
  bool contains(const std::string& task_id) const;

 private:
  // Removes the task's entry when nothing is left in it.
  void drop_if_empty(std::map<std::string, ExecutorTask>::iterator task);

  mutable std::mutex mutex_;
  std::map<std::string, ExecutorTask> tasks_;
};

}  // namespace tarn_agents
