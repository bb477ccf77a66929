#pragma once
// The six kinds of streamed event. A member is not its text: there is no
// comparison between a member and a string, and a record that carries the
// text "tool_call" is told apart from one carrying TOOL_CALL (see
// EventTypeField). Readers that receive a type as text convert it with
// a2a_stream_event_type_from_value before comparing.

#include <array>
#include <string_view>

namespace tarn_agents {

enum class A2AStreamEventType { STATUS_UPDATE, CONTENT_CHUNK, FINAL_RESPONSE, TOOL_CALL, TOOL_RESULT, ERROR };

// The members in declaration order.
inline constexpr std::array<A2AStreamEventType, 6> A2A_STREAM_EVENT_TYPES{
    A2AStreamEventType::STATUS_UPDATE, A2AStreamEventType::CONTENT_CHUNK, A2AStreamEventType::FINAL_RESPONSE,
    A2AStreamEventType::TOOL_CALL,     A2AStreamEventType::TOOL_RESULT,   A2AStreamEventType::ERROR};

// The member's text value: "status_update", "content_chunk",
// "final_response", "tool_call", "tool_result", "error".
std::string_view value_of(A2AStreamEventType type) noexcept;
// The member name: "STATUS_UPDATE", ...
std::string_view name_of(A2AStreamEventType type) noexcept;

// The member whose text value is `value`. Anything else, the member names
// included, is a common::ValueError "'<value>' is not a valid A2AStreamEventType".
A2AStreamEventType a2a_stream_event_type_from_value(std::string_view value);

}  // namespace tarn_agents
