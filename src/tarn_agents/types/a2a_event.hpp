#pragma once
// A2AEvent: the record in which agents stream their progress. The first four
// fields are always present; the other six may be missing, and a missing
// field reads the same as none. ToolCallInfo and ToolResultInfo give the
// shapes of the tool information of tool-call and tool-result events.

#include "tarn_agents/types/event_type_field.hpp"
#include "tarn_agents/types/reference_item.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace tarn_agents {

struct A2AEvent {
  EventTypeField event_type;
  std::string content;
  boost::json::object metadata;
  std::optional<boost::json::object> tool_info;
  bool is_final = false;
  std::optional<boost::json::array> artifacts;
  std::optional<References> references;
  std::optional<boost::json::object> step_usage;
  std::optional<boost::json::object> total_usage;
  std::optional<boost::json::object> thinking_and_activity_info;

  // The map form: "event_type" (the member's text value), "content",
  // "metadata", "is_final", and each optional field that is set, in
  // declaration order.
  boost::json::object to_json() const;
  // Reads the map form; never fails. "event_type" stays a text
  // (EventTypeField::resolve converts it); null, and a value of a kind the
  // field cannot hold, read as missing.
  static A2AEvent from_json(const boost::json::object& record);
};

// The tool information of a TOOL_CALL event.
struct ToolCallInfo {
  boost::json::array tool_calls;  // each {"id", "name", "args"}
  std::string status = "running";

  boost::json::object to_json() const;
  // Lenient like A2AEvent::from_json.
  static ToolCallInfo from_json(const boost::json::object& record);
};

// The tool information of a TOOL_RESULT event. Writers put the call's "id"
// in front of the four declared keys; a record without it is still valid.
struct ToolResultInfo {
  std::optional<std::string> id;
  std::string name;
  boost::json::object args;
  std::string output;
  std::optional<double> execution_time;

  boost::json::object to_json() const;
  // Lenient like A2AEvent::from_json.
  static ToolResultInfo from_json(const boost::json::object& record);
};

}  // namespace tarn_agents
