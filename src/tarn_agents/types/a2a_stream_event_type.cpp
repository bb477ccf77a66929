#include "tarn_agents/types/a2a_stream_event_type.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <string>

namespace tarn_agents {

std::string_view value_of(A2AStreamEventType type) noexcept {
  switch (type) {
    case A2AStreamEventType::STATUS_UPDATE: return "status_update";
    case A2AStreamEventType::CONTENT_CHUNK: return "content_chunk";
    case A2AStreamEventType::FINAL_RESPONSE: return "final_response";
    case A2AStreamEventType::TOOL_CALL: return "tool_call";
    case A2AStreamEventType::TOOL_RESULT: return "tool_result";
    case A2AStreamEventType::ERROR: return "error";
  }
  return "";
}

std::string_view name_of(A2AStreamEventType type) noexcept {
  switch (type) {
    case A2AStreamEventType::STATUS_UPDATE: return "STATUS_UPDATE";
    case A2AStreamEventType::CONTENT_CHUNK: return "CONTENT_CHUNK";
    case A2AStreamEventType::FINAL_RESPONSE: return "FINAL_RESPONSE";
    case A2AStreamEventType::TOOL_CALL: return "TOOL_CALL";
    case A2AStreamEventType::TOOL_RESULT: return "TOOL_RESULT";
    case A2AStreamEventType::ERROR: return "ERROR";
  }
  return "";
}

A2AStreamEventType a2a_stream_event_type_from_value(std::string_view value) {
  for (auto type : A2A_STREAM_EVENT_TYPES) {
    if (value_of(type) == value) return type;
  }
  throw common::ValueError("'" + std::string(value) + "' is not a valid A2AStreamEventType");
}

}  // namespace tarn_agents
