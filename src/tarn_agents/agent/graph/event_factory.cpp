#include "tarn_agents/agent/graph/event_factory.hpp"

#include "tarn_agents/agent/graph/detail/value_forms.hpp"
#include "tarn_agents/agent/step_ids.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;

A2AEvent EventFactory::create(aio::Context* context, EventTypeField event_type, std::string content,
                              A2AEventFields fields) const {
  json::object metadata = fields.metadata ? std::move(*fields.metadata) : json::object();
  if (!metadata.contains("agent_name")) metadata["agent_name"] = agent_name_;
  if (!metadata.contains("step_id")) metadata["step_id"] = step_ids::next(context, event_type, fields.tool_info);
  if (!metadata.contains("previous_step_ids")) metadata["previous_step_ids"] = json::array();

  A2AEvent event;
  event.event_type = std::move(event_type);
  event.content = std::move(content);
  event.metadata = std::move(metadata);
  event.tool_info = std::move(fields.tool_info);
  event.is_final = fields.is_final;
  event.artifacts = std::move(fields.artifacts);
  event.references = std::move(fields.references);
  event.step_usage = std::move(fields.step_usage);
  event.total_usage = std::move(fields.total_usage);
  event.thinking_and_activity_info = std::move(fields.thinking_and_activity_info);
  return event;
}

void EventFactory::write_tool_streaming_event(aio::Context* context, const json::object& chunk,
                                              const graph::StreamWriter& writer, const std::string& tool_name) const {
  const json::value* raw_type = chunk.if_contains("event_type");
  if (!raw_type || !raw_type->is_string()) return;
  A2AStreamEventType type;
  try {
    type = a2a_stream_event_type_from_value(raw_type->get_string());
  } catch (const common::ValueError&) {
    return;
  }
  if (type != A2AStreamEventType::TOOL_CALL && type != A2AStreamEventType::TOOL_RESULT) return;

  auto object_in = [&chunk](std::string_view key) -> std::optional<json::object> {
    const auto* value = chunk.if_contains(key);
    if (value && value->is_object()) return value->get_object();
    return std::nullopt;
  };
  std::string content = "Processing with tools: " + tool_name;
  if (const auto* given = chunk.if_contains("content"))
    content = given->is_null() ? std::string() : common::py_str(*given);
  A2AEventFields fields;
  fields.metadata = object_in("metadata");
  fields.tool_info = object_in("tool_info");
  fields.thinking_and_activity_info = object_in("thinking_and_activity_info");
  writer(create(context, type, std::move(content), std::move(fields)));
}

void EventFactory::write_tool_streaming_event(aio::Context* context, const A2AEvent& chunk,
                                              const graph::StreamWriter& writer) const {
  std::optional<A2AStreamEventType> type;
  try {
    type = chunk.event_type.resolve();
  } catch (const common::ValueError&) {
    return;
  }
  if (type != A2AStreamEventType::TOOL_CALL && type != A2AStreamEventType::TOOL_RESULT) return;
  A2AEventFields fields;
  fields.metadata = chunk.metadata;
  fields.tool_info = chunk.tool_info;
  fields.thinking_and_activity_info = chunk.thinking_and_activity_info;
  writer(create(context, *type, chunk.content, std::move(fields)));
}

}  // namespace tarn_agents
