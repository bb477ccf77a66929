// The delegation's answer: "[<agent name>] <text>", or a Command whose update
// carries the sub-agent's artifacts, filtered metadata, token usage and
// references next to that text.

#include "tarn_agents/agent/tool_managers/detail/delegation_answer.hpp"

#include "tarn_agents/agent/tool_managers/delegation_tool_manager.hpp"

#include "tarn_agents/agent/tool_managers/detail/delegation_detail.hpp"

#include "tarn_agents/utils/metadata_vocabulary.hpp"
#include "tarn_agents/utils/reference_helper.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <algorithm>

namespace tarn_agents {

namespace json = boost::json;
using delegation_detail::logger;
using delegation_detail::text_form;

namespace {

// The run result's "full_final_state" when it is a map (a state or a JSON
// map); none when absent. Present but not a map: AttributeError.
const graph::Value* final_state_of(const AgentRunResult& result) {
  const graph::Value* final_state = result.find("full_final_state");
  if (!final_state) return nullptr;
  if (final_state->get_if<graph::State>() || final_state->get_if<json::object>()) return final_state;
  // A JSON value is named by its own kind, such as a list, and not by the type of the value that
  // wraps it.
  const auto* json_value = final_state->get_if<json::value>();
  const std::string type = json_value ? common::py_type_name(*json_value) : final_state->type_name();
  throw common::AttributeError("'full_final_state' must be a map, got " + type);
}

// The entry `key` of a final state map, as a JSON value; null when absent or
// not JSON.
const json::value* final_state_entry(const graph::Value& final_state, std::string_view key) {
  if (const auto* state = final_state.get_if<graph::State>()) {
    const graph::Value* entry = state->find(key);
    return entry ? entry->get_if<json::value>() : nullptr;
  }
  // Dereferenced without a check: callers must pass a State or a JSON map, which final_state_of
  // and the test in _extract_metadata_from_agent_response ensure.
  return final_state.get_if<json::object>()->if_contains(key);
}

// The answer text and the artifact list of a run result.
std::pair<std::string, json::array> text_and_artifacts(const AgentRunResult& result) {
  const graph::Value* output = result.find(DelegationToolManager::OUTPUT_KEY);
  // A result without an output entry is shown whole, so the answer still has a text.
  std::string text = output ? text_form(*output) : text_form(graph::Value(result));
  json::array artifacts;
  // A final state that is present but no map throws here; `of` catches that and answers with the
  // whole result as text.
  if (const graph::Value* final_state = final_state_of(result)) {
    const json::value* list = final_state_entry(*final_state, "artifacts");
    if (list && list->is_array()) artifacts = list->get_array();
  }
  return {std::move(text), std::move(artifacts)};
}

bool starts_with_internal_prefix(std::string_view key) {
  const auto& prefixes = DelegationToolManager::METADATA_INTERNAL_PREFIXES;
  return std::any_of(prefixes.begin(), prefixes.end(), [key](std::string_view p) { return key.starts_with(p); });
}

bool is_internal_key(std::string_view key) {
  const auto& keys = DelegationToolManager::METADATA_INTERNAL_KEYS;
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// An empty map counts as absent, so it is neither logged nor put into an update, and it does not
// turn a plain answer into a Command.
bool present_record(const std::optional<json::object>& record) { return record && !record->empty(); }

}  // namespace

// Collects the text and four kinds of extras from the run result, then picks the form of the
// answer by what was found. An output "done" from agent "math" gives the plain text "[math] done"
// when there are no extras; with one artifact it gives a Command whose update holds that same text
// and the artifact list.
chat::ToolOutput DelegationAnswer::of(const std::string& agent_name, const AgentRunResult& result) {
  try {
    auto [text_response, artifacts] = text_and_artifacts(result);
    std::optional<json::object> metadata_update = _extract_metadata_from_agent_response(result);
    // Both extractors below take a graph value, so the result is wrapped once for the two of them.
    const graph::Value result_value(result);
    std::optional<UsageRecord> token_usage = extract_token_usage_from_agent_response(result_value);
    std::optional<References> references = extract_references_from_agent_response(result_value);

    const std::string prefix = "DelegationToolManager: Agent '" + agent_name + "' responded with ";
    if (!artifacts.empty()) logger().info(prefix + std::to_string(artifacts.size()) + " artifacts");
    if (present_record(metadata_update)) logger().info(prefix + "metadata updates: " + common::py_str(*metadata_update));
    if (present_record(token_usage)) logger().info(prefix + "token usage: " + common::py_str(*token_usage));
    if (references && !references->empty()) logger().info(prefix + std::to_string(references->size()) + " references");

    // Tests the same conditions that _build_response_update_dict applies to each extra; keep the
    // two in step, so that a Command is made just when its update has something beside the text.
    if (_has_response_extras(artifacts, metadata_update, token_usage, references)) {
      return chat::Command{
          _build_response_update_dict(agent_name, text_response, artifacts, metadata_update, token_usage, references)};
    }
    return "[" + agent_name + "] " + text_response;
  } catch (...) {
    // Formatting must not lose the sub-agent's work: whatever was thrown above is logged as a
    // warning, and the caller gets the whole run result as text, without the "[agent name]"
    // prefix.
    logger().warning("DelegationToolManager: Error formatting delegation response from '" + agent_name +
                     "': " + common::exception_message(std::current_exception()));
    return text_form(graph::Value(result));
  }
}

bool DelegationAnswer::_has_response_extras(const json::array& artifacts,
                                                 const std::optional<json::object>& metadata_update,
                                                 const std::optional<json::object>& token_usage,
                                                 const std::optional<References>& references) {
  return !artifacts.empty() || present_record(metadata_update) || present_record(token_usage) ||
         (references && !references->empty());
}

// Absent and empty extras get no key at all, rather than an empty value. With one artifact, an
// empty metadata map, no usage and no references, the update holds only RESULT_KEY and
// ARTIFACTS_KEY.
json::object DelegationAnswer::_build_response_update_dict(const std::string& agent_name,
                                                                const std::string& text_response,
                                                                const json::array& artifacts,
                                                                const std::optional<json::object>& metadata_update,
                                                                const std::optional<json::object>& token_usage,
                                                                const std::optional<References>& references) {
  json::object update;
  update[DelegationToolManager::RESULT_KEY] = "[" + agent_name + "] " + text_response;
  if (!artifacts.empty()) update[DelegationToolManager::ARTIFACTS_KEY] = artifacts;
  if (present_record(metadata_update)) update[DelegationToolManager::METADATA_KEY] = *metadata_update;
  if (present_record(token_usage)) update[USAGE_METADATA_KEY] = *token_usage;
  // References are typed items and need converting before they fit into a JSON map; the other
  // extras are JSON already.
  if (references && !references->empty())
    update[to_string(MetadataFieldKeys::REFERENCES)] = serialize_references_for_metadata(*references);
  return update;
}

// Unlike final_state_of, this gives none for a final state that is no map; within `of` that case
// has already thrown in text_and_artifacts. Metadata that is absent or no map gives none as well,
// while metadata whose entries were all filtered out gives an empty map, which present_record
// treats alike.
std::optional<json::object> DelegationAnswer::_extract_metadata_from_agent_response(
    const AgentRunResult& result) {
  const graph::Value* final_state = result.find("full_final_state");
  if (!final_state) return std::nullopt;
  if (!final_state->get_if<graph::State>() && !final_state->get_if<json::object>()) return std::nullopt;
  const json::value* metadata_value = final_state_entry(*final_state, "metadata");
  if (!metadata_value || !metadata_value->is_object()) return std::nullopt;
  const json::object& metadata = metadata_value->get_object();

  json::object filtered = _filter_metadata(metadata);
  // The two step entries are written after the filter, so they survive even if the internal keys
  // or prefixes cover them. An empty list or a falsy step id is not put back.
  if (const auto* previous = metadata.if_contains("previous_step_ids"); previous && previous->is_array() &&
                                                                       !previous->get_array().empty())
    filtered["previous_step_ids"] = previous->get_array();
  if (const auto* step_id = metadata.if_contains("step_id"); step_id && common::is_truthy(*step_id))
    filtered["step_id"] = *step_id;
  return filtered;
}

// Looks at the top-level keys only; a map nested under a key that stays is copied with all its
// entries.
json::object DelegationAnswer::_filter_metadata(const json::object& metadata) {
  json::object filtered;
  for (const auto& [key, value] : metadata) {
    if (starts_with_internal_prefix(key) || is_internal_key(key)) continue;
    filtered[key] = value;
  }
  return filtered;
}

// Gives the last record of a stream the shape of a run result, so that `of` can read it like one.
// The defaults set first stand for whatever the record lacks: without a record the output is the
// text "None", and artifacts, references, metadata and usage are all empty.
AgentRunResult DelegationAnswer::run_result_of(const std::optional<A2AStreamRecord>& final_result) {
  graph::Value output;
  graph::Value artifacts = json::array();
  graph::Value references = References();
  graph::Value metadata = json::object();
  graph::Value total_usage = json::object();
  if (!final_result) {
    output = json::value("None");
  } else if (const auto* event = std::get_if<A2AEvent>(&*final_result)) {
    output = json::value(event->content);
    if (event->artifacts) artifacts = *event->artifacts;
    if (event->references) references = *event->references;
    metadata = event->metadata;
    if (event->total_usage) total_usage = *event->total_usage;
  } else {
    const auto& map = std::get<json::object>(*final_result);
    const auto* content = map.if_contains("content");
    // A map record without "content" is shown whole as its text form, so its data still reaches
    // the answer.
    output = content ? *content : json::value(common::py_str(json::value(map)));
    // Entries of a map record are taken over whatever their kind; an artifacts entry that is no
    // list is ignored later, in text_and_artifacts.
    if (const auto* v = map.if_contains("artifacts")) artifacts = *v;
    if (const auto* v = map.if_contains("references")) {
      // A list becomes typed references, the form an event record carries; another kind of value,
      // such as null, is passed on unchanged.
      if (v->is_array()) {
        references = references_from_json(v->get_array());
      } else {
        references = *v;
      }
    }
    if (const auto* v = map.if_contains("metadata")) metadata = *v;
    if (const auto* v = map.if_contains("total_usage")) total_usage = *v;
  }
  graph::State final_state;
  final_state.set("artifacts", std::move(artifacts));
  final_state.set("references", std::move(references));
  final_state.set("metadata", std::move(metadata));
  final_state.set("total_usage", std::move(total_usage));
  AgentRunResult result;
  result.set(DelegationToolManager::OUTPUT_KEY, std::move(output));
  // Nested as a State, one of the two forms final_state_of accepts, so the artifacts and metadata
  // set above are found again under the same keys.
  result.set("full_final_state", std::move(final_state));
  return result;
}

}  // namespace tarn_agents
