#pragma once
// A graph agent's step bookkeeping, per conversation thread: which step
// announced each tool call, the step ids of finished tool results (each
// followed by the sub-agent steps it reported), the step of the stream's
// opening status, and the step ids of the agent's own tool results. A
// stream opens its thread and closes it when it ends. Streams of one agent
// may run on different threads: every operation locks.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents {

class StepBook {
 public:
  // Starts the thread's tool-call links and finished steps afresh.
  void open_thread(const std::string& thread_id);
  // Forgets everything of the thread.
  void close_thread(const std::string& thread_id);

  void set_status_step(const std::string& thread_id, std::string step_id);
  // The opening status step, or an empty text.
  std::string status_step(const std::string& thread_id) const;

  // `step_id` announced the tool call `tool_call_id`.
  void link_tool_call(const std::string& thread_id, const std::string& tool_call_id, std::string step_id);
  // The step that announced `tool_call_id`, when it was linked.
  std::optional<std::string> tool_parent_step(const std::string& thread_id, const std::string& tool_call_id) const;

  // A tool result finished: its own step (when non-empty) joins both lists,
  // the sub-agent steps it reported follow it in the finished steps only.
  // Each list keeps the first occurrence of an id.
  void record_tool_completion(const std::string& thread_id, const std::string& own_step,
                              const std::vector<std::string>& reported_steps);
  std::vector<std::string> completed_steps(const std::string& thread_id) const;
  std::vector<std::string> own_completed_steps(const std::string& thread_id) const;

  // Whether no thread has anything recorded (read without waiting for the lock).
  bool empty() const;

 private:
  struct Thread {
    std::map<std::string, std::string> tool_parents;
    std::vector<std::string> completed;
    std::string status_step;
    std::vector<std::string> own_completed;
  };

  // The thread's entry, made when missing (under the lock).
  Thread& entry(const std::string& thread_id);

  mutable std::mutex mutex_;
  std::map<std::string, Thread> threads_;
  std::atomic<std::size_t> thread_count_{0};  // threads_.size(), read without the lock
};

}  // namespace tarn_agents
