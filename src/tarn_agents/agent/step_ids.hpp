#pragma once
// Step ids, made here for every event that carries one.
//
// A graph agent's events: within a conversation thread "<kind>_<counter>"
// with one counter per thread, held in the execution context (so a run
// nested under its parent's thread id continues its numbering):
// "<tool>_start_007" for a tool call, "<tool>_done_008" for its result,
// "final_009", "content_010", "status_update_001". Without a thread they are
// random: "stp_" and 8 hexadecimal digits.
//
// Tool calls a delegation forwards from a sub-agent without a step id:
// "<tool>_call_<n>" numbered by the sub-agent's delegation counter, or
// "delegate_" and 8 hexadecimal digits when one cannot be built.
//
// Counters are at least three digits; several calls of one tool call are
// "<tools>_parent_<n>" (the calls' name prefixes joined, cut to six
// characters).

#include "tarn_agents/types/event_type_field.hpp"

#include "tarn_agents/platform/aio/context.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::step_ids {

// The short form of a tool name in a graph agent's step ids: the sub-agent's
// name after "delegate_to_" (without a trailing "Agent", lower case), else
// the first part of a snake-case name that is not a generic word ("tool",
// "generator", "calculator", "forecast"), cut to four characters.
std::string tool_name_prefix(const std::string& tool_name);
// The short form of a tool name in delegation step ids: the sub-agent's name
// after "delegate_to_" as above, else the name cut to four characters.
std::string delegated_tool_name_prefix(const std::string& tool_name);

// "<tool>_start_<n>" for one call, "<tools>_parent_<n>" for several,
// "tool_start_<n>" for none.
std::string tool_call(const std::optional<boost::json::object>& tool_info, std::int64_t counter);
// "<tool>_done_<n>", or "tool_done_<n>" without tool information.
std::string tool_result(const std::optional<boost::json::object>& tool_info, std::int64_t counter);
// "<tool>_call_<n>" for one call, "<tools>_parent_<n>" for several,
// "delegate_call_<n>" for none.
std::string delegated_tool_call(const std::optional<boost::json::object>& tool_info, std::int64_t counter);

// `prefix` and 8 random hexadecimal digits.
std::string random(std::string_view prefix);

// The next step id of an event in `context` (null: none, a random id). Never
// fails: any failure gives a random id.
std::string next(aio::Context* context, const EventTypeField& event_type,
                 const std::optional<boost::json::object>& tool_info = std::nullopt);

}  // namespace tarn_agents::step_ids
