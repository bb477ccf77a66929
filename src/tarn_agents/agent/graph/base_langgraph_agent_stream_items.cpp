// Stream item processing: records that tools and sub-agents write to the
// graph's custom stream are forwarded (blank status updates dropped); each
// state snapshot's new messages become events, enriched with the state's
// metadata, the artifacts that appeared since the previous event (each once
// per stream) and, on the final response, the references and total usage.

#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent_detail.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/digest.hpp"

#include <algorithm>

namespace tarn_agents {

namespace json = boost::json;
using graph_agent_detail::agent_prefix;
using graph_agent_detail::logger;
using graph_agent_detail::text_form;

namespace {

// A record of the custom stream as a stream record: an event record or a map.
A2AStreamRecord custom_record(const std::any& payload) {
  if (const auto* event = std::any_cast<A2AEvent>(&payload)) return *event;
  if (const auto* value = std::any_cast<json::value>(&payload); value && value->is_object()) return value->get_object();
  if (const auto* object = std::any_cast<json::object>(&payload)) return *object;
  throw common::TypeError(std::string("a custom stream record must be an event record or a map, got ") +
                          payload.type().name());
}

// A state metadata list of step ids, as the merge reads it: an absent, none
// or empty value reads as an empty list.
json::value step_ids_in(const json::object& metadata) {
  const auto* ids = metadata.if_contains("previous_step_ids");
  if (!ids || !common::is_truthy(*ids)) return json::array();
  return *ids;
}

}  // namespace

StreamItemResult BaseLangGraphAgent::_handle_stream_item(aio::Context& context, const graph::StreamPart& item,
                                                         json::array& pending_artifacts,
                                                         std::set<std::string>& seen_artifact_hashes,
                                                         std::size_t processed_message_count) {
  StreamItemResult result;
  result.updated_message_count = processed_message_count;
  if (item.mode == to_string(StreamMode::CUSTOM)) {
    // Forwarded as written: nothing merged, and a forwarded final response
    // does not make the item final.
    A2AStreamRecord record = custom_record(item.custom);
    if (_should_yield_a2a_event(record)) result.events_to_yield.push_back(std::move(record));
    return result;
  }
  if (item.mode == to_string(StreamMode::VALUES)) {
    return _process_a2a_stream_item(context, item.values, pending_artifacts, seen_artifact_hashes,
                                    processed_message_count);
  }
  return result;
}

bool BaseLangGraphAgent::_should_yield_a2a_event(const A2AStreamRecord& event_data) const {
  // Only a status update whose content is blank is held back; a type given
  // as text is not a member and always passes.
  const auto* event = std::get_if<A2AEvent>(&event_data);
  if (!event || event->event_type.member() != A2AStreamEventType::STATUS_UPDATE) return true;
  return !common::is_blank(event->content);
}

StreamItemResult BaseLangGraphAgent::_process_a2a_stream_item(aio::Context& context, const graph::State& item,
                                                              json::array& pending_artifacts,
                                                              std::set<std::string>& seen_artifact_hashes,
                                                              std::size_t processed_message_count) {
  _process_artifacts(item, pending_artifacts, seen_artifact_hashes);
  // Only a final response carries the state's references: they are read
  // when one comes, not on every snapshot.
  std::optional<References> references;
  const References no_references;
  StreamItemResult result;
  result.updated_message_count = processed_message_count;
  const chat::Messages* messages = graph_agent_detail::state_messages(item);
  if (!messages || messages->empty()) return result;

  result.updated_message_count = messages->size();
  for (std::size_t i = processed_message_count; i < messages->size(); ++i) {
    auto [event, is_final] = _parse_a2a_stream_message(context, (*messages)[i]);
    if (event && _should_yield_a2a_event(*event)) {
      if (is_final && !references) references = graph_agent_detail::state_references(item);
      _enhance_event_with_context(*event, item, pending_artifacts, is_final ? *references : no_references, is_final);
      result.events_to_yield.emplace_back(std::move(*event));
    }
    if (is_final) result.is_final = true;
  }
  return result;
}

void BaseLangGraphAgent::_process_artifacts(const graph::State& item, json::array& pending_artifacts,
                                            std::set<std::string>& seen_artifact_hashes) const {
  const graph::Value* value = item.find("artifacts");
  if (!value || value->is_none()) return;
  const auto* artifacts = value->get_if<json::array>();
  if (!artifacts) throw common::TypeError("state 'artifacts' must be a list, got " + value->type_name());
  if (artifacts->empty()) return;
  logger().info(agent_prefix(name) + "Artifacts: " + std::to_string(artifacts->size()));
  for (const auto& artifact : *artifacts) {
    const json::object& payload = artifact.as_object();
    const auto* data = payload.if_contains("data");
    const auto* artifact_name = payload.if_contains("name");
    // Payloads with equal data and name are one artifact, whatever else they say.
    std::string key = common::sha256_hex((data ? text_form(*data) : std::string()) + ":" +
                                                     (artifact_name ? text_form(*artifact_name) : std::string()));
    if (seen_artifact_hashes.insert(std::move(key)).second) pending_artifacts.push_back(artifact);
  }
}

void BaseLangGraphAgent::_enhance_event_with_context(A2AEvent& event_data, const graph::State& stream_item,
                                                     json::array& pending_artifacts, const References& references,
                                                     bool is_final) const {
  _merge_event_metadata(event_data, stream_item);
  _attach_pending_artifacts(event_data, pending_artifacts);
  if (is_final && !references.empty()) _attach_references_to_final_event(event_data, references);
  if (is_final) {
    if (const graph::Value* usage = stream_item.find(TOTAL_USAGE_KEY)) {
      auto json = graph_agent_detail::json_of(*usage);
      if (json && json->is_object() && !json->get_object().empty()) event_data.total_usage = json->get_object();
    }
  }
}

std::optional<json::array> BaseLangGraphAgent::_merge_previous_step_ids(const json::value* state_prev,
                                                                       const json::value* event_prev) const {
  const bool state_none = !state_prev || state_prev->is_null();
  const bool event_none = !event_prev || event_prev->is_null();
  if (state_none && event_none) return std::nullopt;
  const bool state_list = !state_none && state_prev->is_array();
  const bool event_list = !event_none && event_prev->is_array();
  if (!state_none && !event_none && !state_list && !event_list) return std::nullopt;

  json::array merged;
  auto take = [&merged](const json::value* ids, bool is_list) {
    if (!is_list) return;
    for (const auto& id : ids->get_array()) {
      if (id.is_null()) continue;
      if (std::find(merged.begin(), merged.end(), id) == merged.end()) merged.push_back(id);
    }
  };
  take(event_prev, event_list);
  take(state_prev, state_list);
  return merged;
}

void BaseLangGraphAgent::_merge_event_metadata(A2AEvent& event_data, const graph::State& stream_item) const {
  json::object state_metadata;
  if (const graph::Value* value = stream_item.find("metadata")) {
    auto json = graph_agent_detail::json_of(*value);
    // A state metadata that is not a map leaves the event's own in place.
    if (!json || !json->is_object()) return;
    state_metadata = json->get_object();
  }
  json::object merged = state_metadata;
  for (const auto& entry : event_data.metadata) merged[entry.key()] = entry.value();
  const json::value state_ids = step_ids_in(state_metadata);
  const json::value event_ids = step_ids_in(event_data.metadata);
  if (auto ids = _merge_previous_step_ids(&state_ids, &event_ids)) merged["previous_step_ids"] = std::move(*ids);
  event_data.metadata = std::move(merged);
}

void BaseLangGraphAgent::_attach_pending_artifacts(A2AEvent& event_data, json::array& pending_artifacts) const {
  if (pending_artifacts.empty()) return;
  event_data.artifacts = pending_artifacts;
  pending_artifacts.clear();
}

void BaseLangGraphAgent::_attach_references_to_final_event(A2AEvent& event_data, const References& references) const {
  if (references.empty()) return;
  event_data.references = references;
}

}  // namespace tarn_agents
