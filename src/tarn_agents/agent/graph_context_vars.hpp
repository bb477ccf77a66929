#pragma once
// The context variables that graph agents share, and the step counters they
// hold. A stream's execution context (aio::Context) is handed down to the
// graph's nodes and the tasks they start: those see the stream's thread id
// and mode; the step-counter map is one object shared by every context made
// from the one that holds it.
//
//   THREAD_ID_CVAR       the conversation thread id of the A2A stream running
//                        in this context, or none (set and restored per stream)
//   STEP_COUNTER_CVAR    thread id -> count of step ids drawn, or none
//   OPERATION_MODE_CVAR  the step-linking mode, "parallel" or "sequential"

#include "tarn_agents/platform/aio/context.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarn_agents {

// Per-thread step counts. Draws are atomic, so tasks of one run may draw
// from any thread.
class StepCounters {
 public:
  // Adds `thread_id` at 0 unless present; true when it was added.
  bool add_if_absent(const std::string& thread_id);
  // Increments the thread's count (from 0 when absent) and returns it.
  std::int64_t draw(const std::string& thread_id);
  void remove(const std::string& thread_id);
  std::optional<std::int64_t> count(const std::string& thread_id) const;
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> counts_;
};

// Never destroyed: runs on any thread use them while the process exits too.
inline const aio::ContextVar<std::optional<std::string>>& THREAD_ID_CVAR =
    *new aio::ContextVar<std::optional<std::string>>("tarn_agents_thread_id", std::nullopt);
inline const aio::ContextVar<std::shared_ptr<StepCounters>>& STEP_COUNTER_CVAR =
    *new aio::ContextVar<std::shared_ptr<StepCounters>>("tarn_agents_step_counter", nullptr);
inline const aio::ContextVar<std::string>& OPERATION_MODE_CVAR =
    *new aio::ContextVar<std::string>("tarn_agents_operation_mode", "parallel");

}  // namespace tarn_agents
