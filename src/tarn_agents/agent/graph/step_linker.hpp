#pragma once
// Which earlier steps an event follows, per conversation thread: a tool call
// follows the thread's completed tool steps ("parallel", the default mode)
// or the latest one ("sequential"), else the stream's opening status; a tool
// result follows the step that announced its call (or the steps a sub-agent
// reported); a final response follows the agent's own completed tool steps.
// The thread id and the mode are read from the caller's execution context,
// the steps from the agent's step book. Linking is best effort: a failure is
// logged and the event goes out as it is.

#include "tarn_agents/agent/graph/step_book.hpp"

#include "tarn_agents/types/a2a_event.hpp"

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/chat/messages.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarn_agents {

class StepLinker {
 public:
  explicit StepLinker(StepBook& book) : book_(book) {}

  // The opening status event of a stream: the run's first tool calls link to it.
  void record_status_step(aio::Context& context, const A2AEvent& event);
  // A tool call without links of its own follows the completed tool steps,
  // else the opening status.
  void link_tool_call_to_previous_status(aio::Context& context, A2AEvent& event) const;
  // Each call in `tool_calls_details` was announced by `event`.
  void register_tool_call_parent_steps(aio::Context& context, const A2AEvent& event,
                                       const boost::json::array& tool_calls_details);
  // The steps a tool result follows: those the sub-agent reported, else the
  // step that announced its call.
  std::vector<std::string> previous_steps_of_result(aio::Context& context, const chat::Message& message) const;
  // The tool result `event` of `message` finished.
  void record_tool_completion(aio::Context& context, const chat::Message& message, const A2AEvent& event);
  // The steps a final response follows: the agent's own completed tool
  // steps, else every completed step, filtered by the mode; none without a
  // thread or steps.
  std::optional<std::vector<std::string>> previous_step_ids(aio::Context& context) const;
  // Every completed tool step of the thread, whatever the mode.
  std::vector<std::string> completed_steps(aio::Context& context) const;

  // The step ids a message's response metadata reports from a sub-agent
  // ("previous_step_ids": texts and integers), when it reports any.
  static std::optional<std::vector<std::string>> sub_agent_previous_steps(const chat::Message& message);
  // "sequential": the last id only; otherwise all of them.
  static std::vector<std::string> filter_by_mode(const std::vector<std::string>& step_ids,
                                                 const std::string& operation_mode);

 private:
  StepBook& book_;
};

}  // namespace tarn_agents
