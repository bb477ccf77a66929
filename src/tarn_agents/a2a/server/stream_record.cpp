#include "tarn_agents/a2a/server/stream_record.hpp"

#include "tarn_agents/utils/reference_helper.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;

std::optional<A2AStreamEventType> record_event_type(const A2AStreamRecord& record) {
  if (const auto* event = std::get_if<A2AEvent>(&record)) return event->event_type.member();
  return std::nullopt;  // a map carries texts only
}

std::string record_event_type_text(const A2AStreamRecord& record) {
  if (const auto* event = std::get_if<A2AEvent>(&record)) {
    if (auto member = event->event_type.member()) return "A2AStreamEventType." + std::string(name_of(*member));
    if (const auto* text = event->event_type.text_value()) return *text;
    return "None";
  }
  const auto& map = std::get<json::object>(record);
  const json::value* type = map.if_contains("event_type");
  return type ? common::py_str(*type) : "None";
}

namespace {

json::value optional_object(const std::optional<json::object>& value) {
  return value ? json::value(*value) : json::value(nullptr);
}

json::value event_get(const A2AEvent& event, std::string_view key) {
  if (key == "event_type") return event.event_type.to_json();
  if (key == "content") return json::value(event.content);
  if (key == "metadata") return event.metadata;
  if (key == "tool_info") return optional_object(event.tool_info);
  if (key == "is_final") return event.is_final;
  if (key == "artifacts") return event.artifacts ? json::value(*event.artifacts) : json::value(nullptr);
  if (key == "references")
    return event.references ? json::value(serialize_references_for_metadata(*event.references)) : json::value(nullptr);
  if (key == "step_usage") return optional_object(event.step_usage);
  if (key == "total_usage") return optional_object(event.total_usage);
  if (key == "thinking_and_activity_info") return optional_object(event.thinking_and_activity_info);
  return nullptr;
}

}  // namespace

json::value record_get(const A2AStreamRecord& record, std::string_view key) {
  if (const auto* event = std::get_if<A2AEvent>(&record)) return event_get(*event, key);
  const auto& map = std::get<json::object>(record);
  const json::value* value = map.if_contains(key);
  return value ? *value : json::value(nullptr);
}

const json::object* record_metadata_map(const A2AStreamRecord& record) {
  if (const auto* event = std::get_if<A2AEvent>(&record)) return &event->metadata;
  const json::value* value = std::get<json::object>(record).if_contains("metadata");
  return value ? value->if_object() : nullptr;
}

json::value record_at(const A2AStreamRecord& record, std::string_view key) {
  if (const auto* map = std::get_if<json::object>(&record))
    if (!map->contains(key)) throw common::KeyError("'" + std::string(key) + "'");
  return record_get(record, key);
}

std::string record_content_text(const A2AStreamRecord& record) {
  if (const auto* event = std::get_if<A2AEvent>(&record)) return event->content;
  json::value content = record_at(record, "content");
  if (!content.is_string()) throw common::ValidationError("text", "Input should be a valid string");
  return std::string(content.get_string());
}

std::optional<json::array> record_references_for_metadata(const A2AStreamRecord& record) {
  if (const auto* event = std::get_if<A2AEvent>(&record)) {
    if (!event->references || event->references->empty()) return std::nullopt;
    return serialize_references_for_metadata(*event->references);
  }
  json::value references = record_get(record, "references");
  if (!common::is_truthy(references)) return std::nullopt;
  if (!references.is_array())
    throw common::TypeError("'references' must be a list of references, got " + common::py_type_name(references));
  return serialize_references_for_metadata(references_from_json(references.get_array()));
}

void update_from_mapping(json::object& target, const json::object& source) {
  for (const auto& [key, value] : source) target[key] = value;
}

void update_from_mapping(json::object& target, const json::value& source) {
  if (const auto* map = source.if_object()) {
    update_from_mapping(target, *map);
    return;
  }
  // An empty text is an empty sequence of pairs: nothing to merge.
  if (const auto* text = source.if_string(); text && text->empty()) return;
  const auto* pairs = source.if_array();
  if (!pairs) throw common::TypeError("metadata must be a map or a list of pairs, got " + common::py_type_name(source));
  json::object updated = target;
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    const auto* pair = (*pairs)[i].if_array();
    if (!pair || pair->size() != 2 || !(*pair)[0].is_string())
      throw common::TypeError("metadata item #" + std::to_string(i) +
                              " is not a [key, value] pair");
    updated[(*pair)[0].get_string()] = (*pair)[1];
  }
  target = std::move(updated);
}

}  // namespace tarn_agents
