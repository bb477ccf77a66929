#pragma once
// What one record of an agent's stream puts on the task update it becomes.

#include "tarn_agents/a2a/server/stream_record.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace tarn_agents {

// A new record: the caller's metadata, overlaid by the record's own
// "metadata", then its non-empty "references" (as texts), "tool_info",
// "step_usage", "total_usage" and "thinking_and_activity_info".
// TypeError when the record's "metadata" is not a mapping.
boost::json::object prepare_event_metadata(const A2AStreamRecord& chunk,
                                           const std::optional<boost::json::object>& metadata);

// The status text of a tool result: "Completed {name}" of its tool info,
// else its content.
std::string tool_result_status_message(const A2AStreamRecord& chunk);

}  // namespace tarn_agents
