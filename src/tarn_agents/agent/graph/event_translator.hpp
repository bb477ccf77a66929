#pragma once
// Message-to-event translation: a model turn that asks for tools becomes a
// tool-call event, a tool's answer a tool-result event, model text a content
// chunk or, when the model ended its turn ("finish_reason" "stop"), the final
// response. The thread's step links are consulted and updated as events are
// made.

#include "tarn_agents/agent/graph/event_factory.hpp"
#include "tarn_agents/agent/graph/step_linker.hpp"

#include "tarn_agents/platform/chat/messages.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn_agents {

class EventTranslator {
 public:
  EventTranslator(const EventFactory& events, StepLinker& linker) : events_(events), linker_(linker) {}

  // The event of `message` (none for a message that makes none) and whether
  // it is the final response.
  std::pair<std::optional<A2AEvent>, bool> translate(aio::Context& context, const chat::MessagePtr& message);

  // "Processing with tools: a, b" (each name once), or "Processing with
  // sub-agents: ..." when a name starts with "delegate_to".
  static std::string tool_processing_content(const std::vector<std::string>& tool_names);
  static bool is_final_response(const chat::Message& message);

 private:
  A2AEvent tool_call_event(aio::Context& context, const chat::Message& message);
  A2AEvent tool_result_event(aio::Context& context, const chat::Message& message);
  std::pair<A2AEvent, bool> ai_message_event(aio::Context& context, const chat::Message& message);
  boost::json::object final_response_metadata(aio::Context& context, bool is_final) const;

  const EventFactory& events_;
  StepLinker& linker_;
};

}  // namespace tarn_agents
