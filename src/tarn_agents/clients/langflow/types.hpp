#pragma once
// The kinds of event a streamed flow run sends, as the client labels them.
// A parsed stream event carries the kind as its text value under "type".

#include <optional>
#include <string_view>

namespace tarn_agents {

enum class LangflowEventType {
  ADD_MESSAGE,  // "add_message": a message joined the conversation
  END,          // "end": the server's last event
  UNKNOWN,      // "unknown": any other kind; the server's own kind travels beside it
};

// "add_message", "end" or "unknown".
std::string_view value_of(LangflowEventType type) noexcept;
// The member whose value is `value` exactly (letter case counts), or nothing.
std::optional<LangflowEventType> langflow_event_type_from_value(std::string_view value) noexcept;

}  // namespace tarn_agents
