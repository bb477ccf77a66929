#pragma once
// Token usage: the keys under which it travels, the sum of two usage records,
// and its extraction from a model message, a tool output, a state-update
// command and a delegated agent's run result. Usage records are maps with
// "input_tokens", "output_tokens", "total_tokens" (counts) and
// "input_token_details", "output_token_details" (maps of counts).

#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/chat/tool_output.hpp"
#include "tarn_agents/platform/graph/value.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string_view>

namespace tarn_agents {

inline constexpr std::string_view USAGE_METADATA_KEY = "usage_metadata";
inline constexpr std::string_view TOTAL_USAGE_KEY = "total_usage";
inline constexpr std::string_view STEP_USAGE_KEY = "step_usage";

using UsageRecord = boost::json::object;

// Either side missing gives the other side unchanged. Otherwise a new record:
// the three counts summed (a missing count is 0) and, for each detail key
// non-empty on either side, the two detail maps summed key by key (a detail
// that is null counts as an empty map). Other keys are dropped. A count or
// detail of the wrong kind is a common::TypeError.
std::optional<UsageRecord> add_usage_metadata(const std::optional<UsageRecord>& cur_accumulated_token_usage,
                                              const std::optional<UsageRecord>& new_token_usage);

// The union of both maps' keys, each value the sum of both sides.
boost::json::object _merge_token_details(const boost::json::object& current, const boost::json::object& new_details);

// The message's usage record when it carries a non-empty one, else null.
const UsageRecord* usage_of_ai_message(const chat::Message& ai_message);

// {"total_usage": usage} when the message carries a non-empty usage record,
// else an empty map.
boost::json::object extract_and_update_token_usage_from_ai_message(const chat::Message& ai_message);

// The usage a tool's output carries: a map's "usage_metadata" entry, or a
// command's usage (see below); nothing for anything else. An entry that is
// not a map reads as nothing.
std::optional<UsageRecord> extract_token_usage_from_tool_output(const chat::ToolOutput& tool_output);

// The update's "usage_metadata" entry when present; else the sum of the
// "usage_metadata" entries in the "response_metadata" of the update's
// messages (dictionary forms); nothing when none carries usage. "messages"
// that is no list, an item that is no map and a record without a
// "response_metadata" map carry no usage.
std::optional<UsageRecord> extract_token_usage_from_command(const chat::Command& command);

// "total_usage" of the run result's "full_final_state" (a graph state or a
// map); nothing for any other shape or when the entry is missing or null.
std::optional<UsageRecord> extract_token_usage_from_agent_response(const graph::Value& agent_response);

// add_usage_metadata as a reducer of a graph state channel holding a usage
// record (or none).
graph::Value reduce_total_usage(graph::Value current, const graph::Value& written);

}  // namespace tarn_agents
