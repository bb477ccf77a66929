#include "tarn_agents/platform/adk/event.hpp"

namespace tarn_agents::adk {

std::vector<FunctionCall> Event::function_calls() const {
  std::vector<FunctionCall> calls;
  if (!content || !content->parts) return calls;
  for (const auto& part : *content->parts)
    if (part.function_call) calls.push_back(*part.function_call);
  return calls;
}

std::vector<FunctionResponse> Event::function_responses() const {
  std::vector<FunctionResponse> responses;
  if (!content || !content->parts) return responses;
  for (const auto& part : *content->parts)
    if (part.function_response) responses.push_back(*part.function_response);
  return responses;
}

bool Event::is_final_response() const {
  if (long_running_tool_ids && !long_running_tool_ids->empty()) return true;
  return function_calls().empty() && function_responses().empty() && !partial;
}

}  // namespace tarn_agents::adk
