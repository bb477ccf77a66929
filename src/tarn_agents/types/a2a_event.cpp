#include "tarn_agents/types/a2a_event.hpp"

namespace tarn_agents {
namespace {

// Reading never fails: the keys' types are declared, not checked, so a
// missing key, null and a value of another kind all read as missing.
const boost::json::value* present(const boost::json::object& record, std::string_view key) {
  auto* v = record.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

std::optional<std::string> optional_text(const boost::json::object& record, std::string_view key) {
  auto* v = present(record, key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::string text_field(const boost::json::object& record, std::string_view key) {
  return optional_text(record, key).value_or(std::string());
}

std::optional<boost::json::object> object_field(const boost::json::object& record, std::string_view key) {
  auto* v = present(record, key);
  if (!v || !v->is_object()) return std::nullopt;
  return v->get_object();
}

std::optional<boost::json::array> array_field(const boost::json::object& record, std::string_view key) {
  auto* v = present(record, key);
  if (!v || !v->is_array()) return std::nullopt;
  return v->get_array();
}

}  // namespace

boost::json::object A2AEvent::to_json() const {
  boost::json::object out;
  out["event_type"] = event_type.to_json();
  out["content"] = content;
  out["metadata"] = metadata;
  if (tool_info) out["tool_info"] = *tool_info;
  out["is_final"] = is_final;
  if (artifacts) out["artifacts"] = *artifacts;
  if (references) out["references"] = references_to_json(*references);
  if (step_usage) out["step_usage"] = *step_usage;
  if (total_usage) out["total_usage"] = *total_usage;
  if (thinking_and_activity_info) out["thinking_and_activity_info"] = *thinking_and_activity_info;
  return out;
}

A2AEvent A2AEvent::from_json(const boost::json::object& record) {
  A2AEvent event;
  if (auto* v = record.if_contains("event_type")) event.event_type = EventTypeField::from_json(*v);
  event.content = text_field(record, "content");
  event.metadata = object_field(record, "metadata").value_or(boost::json::object{});
  event.tool_info = object_field(record, "tool_info");
  if (auto* v = present(record, "is_final"); v && v->is_bool()) event.is_final = v->get_bool();
  event.artifacts = array_field(record, "artifacts");
  if (auto refs = array_field(record, "references")) event.references = references_from_json(*refs);
  event.step_usage = object_field(record, "step_usage");
  event.total_usage = object_field(record, "total_usage");
  event.thinking_and_activity_info = object_field(record, "thinking_and_activity_info");
  return event;
}

boost::json::object ToolCallInfo::to_json() const {
  return boost::json::object{{"tool_calls", tool_calls}, {"status", status}};
}

ToolCallInfo ToolCallInfo::from_json(const boost::json::object& record) {
  ToolCallInfo info;
  info.tool_calls = array_field(record, "tool_calls").value_or(boost::json::array{});
  info.status = text_field(record, "status");
  return info;
}

boost::json::object ToolResultInfo::to_json() const {
  boost::json::object out;
  if (id) out["id"] = *id;
  out["name"] = name;
  out["args"] = args;
  out["output"] = output;
  out["execution_time"] = execution_time ? boost::json::value(*execution_time) : boost::json::value(nullptr);
  return out;
}

ToolResultInfo ToolResultInfo::from_json(const boost::json::object& record) {
  ToolResultInfo info;
  info.id = optional_text(record, "id");
  info.name = text_field(record, "name");
  info.args = object_field(record, "args").value_or(boost::json::object{});
  info.output = text_field(record, "output");
  if (auto* v = present(record, "execution_time"); v && v->is_number()) info.execution_time = v->to_number<double>();
  return info;
}

}  // namespace tarn_agents
