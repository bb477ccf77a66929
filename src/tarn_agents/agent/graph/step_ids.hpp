#pragma once
// Step ids of a graph agent's events. Within a conversation thread they are
// "<kind>_<counter>" with one counter per thread, held in the execution
// context (so a run nested under its parent's thread id continues its
// numbering): "<tool>_start_007" for a tool call, "<tool>_done_008" for its
// result, "final_009", "content_010", "status_update_001". Without a thread
// they are random: "stp_" and 8 hexadecimal digits.

#include "tarn_agents/types/event_type_field.hpp"

#include "tarn_agents/platform/aio/context.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarn_agents::step_ids {

// The short form of a tool name in step ids: the sub-agent's name after
// "delegate_to_" (without a trailing "Agent", lower case), else the first
// part of a snake-case name that is not a generic word ("tool", "generator",
// "calculator", "forecast"), cut to four characters.
std::string tool_name_prefix(const std::string& tool_name);

// "<tool>_start_<n>" for one call, "<tools>_parent_<n>" for several (the
// prefixes joined, cut to six characters), "tool_start_<n>" for none.
std::string tool_call(const std::optional<boost::json::object>& tool_info, std::int64_t counter);
// "<tool>_done_<n>", or "tool_done_<n>" without tool information.
std::string tool_result(const std::optional<boost::json::object>& tool_info, std::int64_t counter);

// The next step id of an event in `context` (null: none, a random id). Never
// fails: any failure gives a random id.
std::string next(aio::Context* context, const EventTypeField& event_type,
                 const std::optional<boost::json::object>& tool_info = std::nullopt);

}  // namespace tarn_agents::step_ids
