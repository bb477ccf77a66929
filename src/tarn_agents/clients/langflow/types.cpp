#include "tarn_agents/clients/langflow/types.hpp"

namespace tarn_agents {

std::string_view value_of(LangflowEventType type) noexcept {
  switch (type) {
    case LangflowEventType::ADD_MESSAGE:
      return "add_message";
    case LangflowEventType::END:
      return "end";
    case LangflowEventType::UNKNOWN:
      break;
  }
  return "unknown";
}

std::optional<LangflowEventType> langflow_event_type_from_value(std::string_view value) noexcept {
  for (auto type : {LangflowEventType::ADD_MESSAGE, LangflowEventType::END, LangflowEventType::UNKNOWN})
    if (value_of(type) == value) return type;
  return std::nullopt;
}

}  // namespace tarn_agents
