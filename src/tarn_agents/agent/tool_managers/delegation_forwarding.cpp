// Forwarding of a sub-agent's records into the parent graph's custom stream:
// tool calls and tool results are rebuilt as event records, a tool call
// without a step id gets a delegation step id, a tool call follows the
// parent's step that started the delegation and a tool result follows the
// agent's latest forwarded tool call. Other records are not forwarded.

#include "tarn_agents/agent/tool_managers/delegation_forwarding.hpp"

#include "tarn_agents/agent/tool_managers/detail/delegation_context_vars.hpp"
#include "tarn_agents/agent/tool_managers/detail/delegation_detail.hpp"

#include "tarn_agents/agent/graph_context_vars.hpp"
#include "tarn_agents/agent/step_ids.hpp"
#include "tarn_agents/agent/streaming_sub_agent.hpp"
#include "tarn_agents/types/reference_item.hpp"
#include "tarn_agents/utils/metadata_vocabulary.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;
using delegation_detail::logger;

namespace {

// Opens the content of both forwarded kinds: "Processing with tools: search, add" for a call
// record with two calls, "Processing with tools: search" for the result of one.
constexpr std::string_view TOOL_CALL_CONTENT_PREFIX = "Processing with tools: ";

// Raised by the readers below when a map record holds a field of the wrong kind. Forwarding does
// not catch it, so the TypeError leaves `forward` and the record is not written to the stream.
[[noreturn]] void wrong_kind(std::string_view key, std::string_view expected, const json::value& value) {
  throw common::TypeError("sub-agent record: '" + std::string(key) + "' must be " + std::string(expected) + ", got " +
                          common::py_type_name(value));
}

// The record's tool information: a copy of its map, an empty map when it has
// none.
json::object tool_info_of(const A2AStreamRecord& chunk) {
  if (const auto* event = std::get_if<A2AEvent>(&chunk)) return event->tool_info.value_or(json::object());
  const auto* value = std::get<json::object>(chunk).if_contains("tool_info");
  if (!value) return {};
  // A null is refused here too, whereas artifacts_of and references_of read a null as absent.
  if (!value->is_object()) wrong_kind("tool_info", "a map", *value);
  return value->get_object();
}

// The record's own metadata map, changed in place; null when the record has
// none (absent, none or empty), in which case a new map is used.
json::object* own_metadata(A2AStreamRecord& chunk) {
  // The pointer leads into the record itself, so what the linkage writes through it is seen by the
  // caller of `forward`; it is valid only as long as the record is.
  if (auto* event = std::get_if<A2AEvent>(&chunk)) return event->metadata.empty() ? nullptr : &event->metadata;
  auto* value = std::get<json::object>(chunk).if_contains("metadata");
  // Falsy values of any kind, such as null or an empty text, count as no metadata; only a truthy
  // value that is no map is an error.
  if (!value || !common::is_truthy(*value)) return nullptr;
  if (!value->is_object()) wrong_kind("metadata", "a map", *value);
  return &value->get_object();
}

// Absent and null give none, while an empty list stays an empty list, so the forwarded event keeps
// that difference.
std::optional<json::array> artifacts_of(const A2AStreamRecord& chunk) {
  if (const auto* event = std::get_if<A2AEvent>(&chunk)) return event->artifacts;
  const auto* value = std::get<json::object>(chunk).if_contains("artifacts");
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_array()) wrong_kind("artifacts", "a list", *value);
  return value->get_array();
}

// Follows the rules of artifacts_of, and turns the JSON list of a map record into typed
// references.
std::optional<References> references_of(const A2AStreamRecord& chunk) {
  if (const auto* event = std::get_if<A2AEvent>(&chunk)) return event->references;
  const auto* value = std::get<json::object>(chunk).if_contains("references");
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_array()) wrong_kind("references", "a list", *value);
  return references_from_json(value->get_array());
}

// The metadata's agent name; empty when absent or empty.
std::string agent_name_of(const json::object& metadata) {
  const auto* name = metadata.if_contains("agent_name");
  // A name that is not a text is converted to one, so the number 7 names the agent "7"; a falsy
  // name such as 0 counts as missing.
  return name && common::is_truthy(*name) ? common::py_str(*name) : std::string();
}

// The calls of a tool-call record's tool information ("tool_calls", a list of
// maps; an empty list when absent).
json::array tool_calls_of(const json::object& tool_info) {
  const auto* calls = tool_info.if_contains("tool_calls");
  if (!calls) return {};
  if (!calls->is_array()) wrong_kind("tool_calls", "a list", *calls);
  // Checks all entries before handing out the list, so call_name can take each one as a map.
  for (const auto& call : calls->get_array()) {
    if (!call.is_object()) wrong_kind("tool_calls", "a list of maps", call);
  }
  return calls->get_array();
}

// A call's "name" ("unknown" when absent).
std::string call_name(const json::value& call) {
  const auto* name = call.as_object().if_contains("name");
  if (!name) return "unknown";
  if (!name->is_string()) wrong_kind("name", "a text", *name);
  return std::string(name->get_string());
}

// Copies the metadata, so the linkage has to be written into it before this call. Wrongly typed
// artifacts or references throw here, before the writer has received anything.
A2AEvent forwarded_event(A2AStreamEventType type, std::string content, const json::object& metadata,
                         json::object tool_info, const A2AStreamRecord& chunk) {
  A2AEvent event;
  event.event_type = type;
  event.content = std::move(content);
  event.metadata = metadata;
  event.tool_info = std::move(tool_info);
  // A forwarded record is marked as not final, whatever the sub-agent's record says of itself.
  event.is_final = false;
  event.artifacts = artifacts_of(chunk);
  event.references = references_of(chunk);
  return event;
}

}  // namespace

void SubAgentForwarding::forward(aio::Context& context, A2AStreamRecord& chunk,
                                                     const graph::StreamWriter& writer) const {
  const std::optional<A2AStreamEventType> event_type = _extract_event_type(chunk);
  // An empty optional equals neither member, so a record without a known event type passes both
  // tests and is dropped without a log line.
  if (event_type == A2AStreamEventType::TOOL_CALL) {
    _forward_tool_call_event(context, chunk, writer);
  } else if (event_type == A2AStreamEventType::TOOL_RESULT) {
    _forward_tool_result_event(context, chunk, writer);
  }
}

std::optional<A2AStreamEventType> SubAgentForwarding::_extract_event_type(const A2AStreamRecord& chunk) {
  std::optional<std::string> text;
  if (const auto* event = std::get_if<A2AEvent>(&chunk)) {
    // An event may hold its type as a member or as a text; the member is used directly, and the
    // text goes through the same conversion as that of a map record.
    if (auto member = event->event_type.member()) return member;
    if (const std::string* value = event->event_type.text_value()) text = *value;
  } else if (const auto* value = std::get<json::object>(chunk).if_contains("event_type");
             value && value->is_string()) {
    text = std::string(value->get_string());
  }
  if (!text) return std::nullopt;
  // A text converts by the member's value; any other text (a member's name
  // included) is no event type.
  try {
    return a2a_stream_event_type_from_value(*text);
  } catch (const common::ValueError&) {
    return std::nullopt;
  }
}

void SubAgentForwarding::_forward_tool_call_event(aio::Context& context, A2AStreamRecord& chunk,
                                                     const graph::StreamWriter& writer) const {
  json::object tool_info = tool_info_of(chunk);
  // Built before the metadata is touched: a malformed "tool_calls" throws while the record and the
  // context are still unchanged.
  std::string content = _create_tool_call_message(tool_info);
  json::object fresh_metadata;
  json::object* own = own_metadata(chunk);
  // For a record without metadata the linkage goes into the local map, so it reaches the forwarded
  // event but not the record.
  json::object& metadata = own ? *own : fresh_metadata;
  _prepare_tool_call_metadata(context, metadata, tool_info);
  writer(std::any(forwarded_event(A2AStreamEventType::TOOL_CALL, std::move(content), metadata, std::move(tool_info),
                                  chunk)));
}

// A call without a name still takes its place in the list: a "search" call followed by a nameless
// one gives "Processing with tools: search, unknown". Without calls only the prefix remains.
std::string SubAgentForwarding::_create_tool_call_message(const json::object& tool_info) {
  std::string content(TOOL_CALL_CONTENT_PREFIX);
  bool first = true;
  for (const auto& call : tool_calls_of(tool_info)) {
    if (!first) content += ", ";
    content += call_name(call);
    first = false;
  }
  return content;
}

void SubAgentForwarding::_prepare_tool_call_metadata(aio::Context& context, json::object& metadata,
                                                        const json::object& tool_info) const {
  // Must come first: _setup_agent_linkage reads the step id from the metadata with `at`, which
  // throws when the entry is missing.
  _ensure_step_id_in_metadata(context, metadata, tool_info);
  const std::string agent_name = agent_name_of(metadata);
  if (!agent_name.empty()) {
    _setup_agent_linkage(context, metadata, agent_name, tool_info);
  } else {
    _handle_missing_agent_name(metadata);
  }
}

void SubAgentForwarding::_ensure_step_id_in_metadata(aio::Context& context, json::object& metadata,
                                                        const json::object& tool_info) const {
  // Only the presence of the key counts; a step id sent by the sub-agent is kept whatever its
  // value.
  if (metadata.contains("step_id")) return;
  std::string agent_name = agent_name_of(metadata);
  if (agent_name.empty()) agent_name = "anon_agent";
  metadata["step_id"] = _generate_delegation_step_id(context, A2AStreamEventType::TOOL_CALL, agent_name, tool_info);
}

// Links the call backwards to the parent's step and records it as the agent's start step for the
// results that follow. With parent step "p1", agent "math" and step id "d1", the call gets
// previous_step_ids ["p1"], and a later result from "math" gets ["d1"]. Without a parent step the
// list is empty, and any list the sub-agent sent is replaced.
void SubAgentForwarding::_setup_agent_linkage(aio::Context& context, json::object& metadata,
                                                 const std::string& agent_name, const json::object& tool_info) const {
  std::optional<std::string> parent = _get_parent_step_id(context, tool_info);
  json::array previous;
  if (parent && !parent->empty()) previous.emplace_back(*parent);
  metadata["previous_step_ids"] = std::move(previous);

  std::shared_ptr<DelegationStartSteps> start_steps = _DELEGATION_SUB_START_STEP_CVAR.get(context);
  // A map that has entries is changed in place through its shared pointer, so other holders see
  // the new entry; a missing or empty one gives way to a new map, which reaches later records only
  // through the `set` below.
  if (!start_steps || start_steps->empty()) start_steps = std::make_shared<DelegationStartSteps>();
  start_steps->set(agent_name, metadata.at("step_id"));
  _DELEGATION_SUB_START_STEP_CVAR.set(context, start_steps);
}

// The call keeps its step id and is still forwarded, but no start step is recorded, as there is no
// agent name to file it under.
void SubAgentForwarding::_handle_missing_agent_name(json::object& metadata) {
  logger().warning("Delegation tool call missing 'agent_name'; skipping linkage");
  metadata["previous_step_ids"] = json::array();
  metadata["agent_name_missing"] = true;
}

std::optional<std::string> SubAgentForwarding::_get_parent_step_id(aio::Context& context,
                                                                      const json::object& tool_info) const {
  std::optional<std::string> parent = _DELEGATION_PARENT_STEP_ID_CVAR.get(context);
  // The step set in the context wins; the parent agent is asked only when that one is absent or
  // empty. The result may itself be an empty text, which is why _setup_agent_linkage tests for
  // that again.
  if ((!parent || parent->empty()) && _can_lookup_parent_step())
    parent = _lookup_parent_step_from_agent(context, tool_info);
  return parent;
}

bool SubAgentForwarding::_can_lookup_parent_step() const { return parent_agent_ != nullptr; }

std::optional<std::string> SubAgentForwarding::_lookup_parent_step_from_agent(
    aio::Context& context, const json::object& tool_info) const {
  // A failed lookup costs only the link: the error is logged at debug level, and the tool call is
  // forwarded with an empty previous_step_ids.
  try {
    const std::optional<std::string> thread_id = THREAD_ID_CVAR.get(context);
    // The parent agent files its steps by thread and call id, so without both there is nothing to
    // ask for.
    if (!thread_id || thread_id->empty()) return std::nullopt;
    // Only a top-level call id is looked up; ids inside "tool_calls" are not.
    const auto* call_id = tool_info.empty() ? nullptr : tool_info.if_contains("id");
    if (!call_id || !call_id->is_string() || call_id->get_string().empty()) return std::nullopt;
    return parent_agent_->tool_parent_step_id(*thread_id, std::string(call_id->get_string()));
  } catch (const std::exception& e) {
    logger().debug(std::string("Failed to look up parent step ID from parent agent: ") + e.what());
    return std::nullopt;
  }
}

// Links a tool result to the start step that _setup_agent_linkage recorded for the same agent.
// Unlike a tool call, a result without a step id does not get one.
void SubAgentForwarding::_forward_tool_result_event(aio::Context& context, A2AStreamRecord& chunk,
                                                       const graph::StreamWriter& writer) const {
  json::object tool_info = tool_info_of(chunk);
  const auto* name = tool_info.if_contains("name");
  // A name of any JSON kind is turned into text here, while call_name refuses one that is not a
  // text.
  const std::string tool_name = name ? common::py_str(*name) : std::string("unknown_tool");
  json::object fresh_metadata;
  json::object* own = own_metadata(chunk);
  json::object& metadata = own ? *own : fresh_metadata;

  const std::string agent_name = agent_name_of(metadata);
  // Replaces the list the sub-agent sent in both branches below, and stays empty when the context
  // has no start step for the agent.
  json::array previous;
  if (!agent_name.empty()) {
    std::optional<json::value> start;
    if (std::shared_ptr<DelegationStartSteps> start_steps = _DELEGATION_SUB_START_STEP_CVAR.get(context))
      start = start_steps->get(agent_name);
    if (start && common::is_truthy(*start)) previous.push_back(*start);
    metadata["previous_step_ids"] = std::move(previous);
  } else {
    logger().warning("Delegation tool result missing 'agent_name'; skipping linkage");
    metadata["previous_step_ids"] = std::move(previous);
    metadata["agent_name_missing"] = true;
  }
  std::string content = std::string(TOOL_CALL_CONTENT_PREFIX) + tool_name;
  writer(std::any(forwarded_event(A2AStreamEventType::TOOL_RESULT, std::move(content), metadata, std::move(tool_info),
                                  chunk)));
}

std::string SubAgentForwarding::_generate_delegation_step_id(aio::Context& context, A2AStreamEventType event_type,
                                                                const std::string& agent_name,
                                                                const std::optional<json::object>& tool_info) {
  (void)event_type;  // forwarding asks only for tool calls
  try {
    std::shared_ptr<DelegationStepCounters> counters = _DELEGATION_STEP_COUNTER_CVAR.get(context);
    // Stored in the context only when newly made; later calls in that context advance the same
    // counters through the shared pointer, which keeps the count running from one record to the
    // next.
    if (!counters) {
      counters = std::make_shared<DelegationStepCounters>();
      _DELEGATION_STEP_COUNTER_CVAR.set(context, counters);
    }
    // The counter advances before the id is built, also when building fails.
    const std::int64_t counter = counters->advance(agent_name);
    return step_ids::delegated_tool_call(tool_info, counter);
  } catch (...) {
    return step_ids::random("delegate_");
  }
}

}  // namespace tarn_agents
