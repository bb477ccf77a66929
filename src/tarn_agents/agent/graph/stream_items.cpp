#include "tarn_agents/agent/graph/detail/stream_items.hpp"

#include "tarn_agents/agent/graph/detail/graph_agent_log.hpp"
#include "tarn_agents/agent/graph/detail/state_reads.hpp"
#include "tarn_agents/agent/graph/detail/value_forms.hpp"
#include "tarn_agents/agent/stream_mode.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <algorithm>

namespace tarn_agents {

namespace json = boost::json;
using graph_agent::agent_prefix;
using graph_agent::logger;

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

StreamItemResult StreamItems::handle(aio::Context& context, const graph::StreamPart& item) {
  if (item.mode == to_string(StreamMode::CUSTOM)) {
    // Forwarded as written: nothing merged, and a forwarded final response
    // does not make the item final.
    StreamItemResult result;
    A2AStreamRecord record = custom_record(item.custom);
    if (should_yield(record)) result.events_to_yield.push_back(std::move(record));
    return result;
  }
  if (item.mode != to_string(StreamMode::VALUES)) return {};
  if (!input_state_seen_) {
    // The run's input state holds the query and the conversation so far (a
    // supplied history, or the thread's earlier turns): those messages were
    // answered before and are not this run's events.
    input_state_seen_ = true;
    if (const auto* messages = graph_agent::state_messages(item.values))
      processed_message_count_ = std::max(processed_message_count_, messages->size());
  }
  return handle_state(context, item.values);
}

bool StreamItems::should_yield(const A2AStreamRecord& record) {
  const auto* event = std::get_if<A2AEvent>(&record);
  if (!event || event->event_type.member() != A2AStreamEventType::STATUS_UPDATE) return true;
  return !common::is_blank(event->content);
}

StreamItemResult StreamItems::handle_state(aio::Context& context, const graph::State& item) {
  collect_artifacts(item);
  // Only a final response carries the state's references: they are read
  // when one comes, not on every snapshot.
  std::optional<References> references;
  const References no_references;
  StreamItemResult result;
  const chat::Messages* messages = graph_agent::state_messages(item);
  if (!messages || messages->empty()) return result;

  const std::size_t first_new = processed_message_count_;
  processed_message_count_ = messages->size();
  for (std::size_t i = first_new; i < messages->size(); ++i) {
    auto [event, is_final] = translator_.translate(context, (*messages)[i]);
    if (event && should_yield(*event)) {
      if (is_final && !references) references = graph_agent::state_references(item);
      enhance(*event, item, is_final ? *references : no_references, is_final);
      result.events_to_yield.emplace_back(std::move(*event));
    }
    if (is_final) result.is_final = true;
  }
  return result;
}

void StreamItems::collect_artifacts(const graph::State& item) {
  const graph::Value* value = item.find("artifacts");
  if (!value || value->is_none()) return;
  const auto* artifacts = value->get_if<json::array>();
  if (!artifacts) throw common::TypeError("state 'artifacts' must be a list, got " + value->type_name());
  if (artifacts->empty()) return;
  logger().info(agent_prefix(agent_name_) + "Artifacts: " + std::to_string(artifacts->size()));
  for (const auto& artifact : *artifacts) {
    const json::object& payload = artifact.as_object();
    const auto* data = payload.if_contains("data");
    const auto* artifact_name = payload.if_contains("name");
    // Payloads with equal data and name are one artifact, whatever else they say.
    std::string key = common::sha256_hex((data ? common::py_str(*data) : std::string()) + ":" +
                                         (artifact_name ? common::py_str(*artifact_name) : std::string()));
    if (seen_artifact_hashes_.insert(std::move(key)).second) pending_artifacts_.push_back(artifact);
  }
}

void StreamItems::enhance(A2AEvent& event, const graph::State& stream_item, const References& references,
                          bool is_final) {
  merge_event_metadata(event, stream_item);
  if (!pending_artifacts_.empty()) {
    event.artifacts = pending_artifacts_;
    pending_artifacts_.clear();
  }
  if (!is_final) return;
  if (!references.empty()) event.references = references;
  if (const graph::Value* usage = stream_item.find(TOTAL_USAGE_KEY)) {
    auto json = graph_agent::json_of(*usage);
    if (json && json->is_object() && !json->get_object().empty()) event.total_usage = json->get_object();
  }
}

std::optional<json::array> StreamItems::merge_previous_step_ids(const json::value* state_prev,
                                                                const json::value* event_prev) {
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

void StreamItems::merge_event_metadata(A2AEvent& event, const graph::State& stream_item) {
  json::object state_metadata;
  if (const graph::Value* value = stream_item.find("metadata")) {
    auto json = graph_agent::json_of(*value);
    // A state metadata that is not a map leaves the event's own in place.
    if (!json || !json->is_object()) return;
    state_metadata = json->get_object();
  }
  json::object merged = state_metadata;
  for (const auto& entry : event.metadata) merged[entry.key()] = entry.value();
  const json::value state_ids = step_ids_in(state_metadata);
  const json::value event_ids = step_ids_in(event.metadata);
  if (auto ids = merge_previous_step_ids(&state_ids, &event_ids)) merged["previous_step_ids"] = std::move(*ids);
  event.metadata = std::move(merged);
}

}  // namespace tarn_agents
