#pragma once
// A stream's hold on its conversation thread, for as long as the stream
// lives: the execution context's thread id is set, the thread's step links
// start afresh and its step counter exists. The destructor undoes it once,
// however the stream ends: the thread's links are forgotten, the counter is
// removed only when this scope made it (a run nested under its parent's
// thread id leaves the parent's numbering alone) and the thread id is
// restored.

#include "tarn_agents/agent/graph/step_book.hpp"

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"

#include <optional>
#include <string>

namespace tarn_agents {

class ThreadScope {
 public:
  // The thread id is the run configuration's "configurable" entry under
  // `thread_id_key` ("thread_id" when empty); without one, or without an
  // execution context, the scope holds nothing.
  ThreadScope(StepBook& book, const std::string& thread_id_key, const chat::RunConfig& config);
  ~ThreadScope();
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;

  const std::optional<std::string>& thread_id() const noexcept { return thread_id_; }
  bool created_step_counter() const noexcept { return created_step_counter_; }

 private:
  StepBook& book_;
  std::shared_ptr<aio::Context> context_;
  std::optional<std::string> thread_id_;
  std::optional<aio::Token> token_;
  bool created_step_counter_ = false;
};

}  // namespace tarn_agents
