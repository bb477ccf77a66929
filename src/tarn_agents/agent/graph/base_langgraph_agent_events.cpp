// Event records of a graph agent and their step ids: one counter per
// conversation thread (held in the execution context), formats per event
// type, short prefixes made from tool names, and a random fallback when no
// thread is known. Also the events of streaming tools.

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent_detail.hpp"

#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <algorithm>
#include <array>

namespace tarn_agents {

namespace json = boost::json;
using graph_agent_detail::text_form;

namespace {

// "stp_" and 8 random hexadecimal digits.
std::string fallback_step_id() { return "stp_" + common::short_id(); }

// The counter with at least three digits.
std::string counter_text(std::int64_t counter) {
  std::string digits = std::to_string(counter);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

// The name of a tool call or result: "unknown" when absent; a name that is
// not a text fails (the caller falls back to a random id).
std::string name_in(const json::object& record) {
  const auto* value = record.if_contains("name");
  if (!value) return "unknown";
  if (!value->is_string()) throw common::TypeError("tool name is not a text");
  return std::string(value->get_string());
}

}  // namespace

A2AEvent BaseLangGraphAgent::_create_a2a_event(aio::Context* context, EventTypeField event_type, std::string content,
                                               A2AEventFields fields) const {
  json::object metadata = fields.metadata ? std::move(*fields.metadata) : json::object();
  if (!metadata.contains("agent_name")) metadata["agent_name"] = name;
  if (!metadata.contains("step_id")) metadata["step_id"] = _generate_meaningful_step_id(context, event_type, fields.tool_info);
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

std::string BaseLangGraphAgent::_extract_tool_name_prefix(const std::string& tool_name) const {
  static constexpr std::string_view DELEGATE = "delegate_to_";
  static constexpr std::string_view AGENT_SUFFIX = "Agent";
  static constexpr std::array<std::string_view, 4> GENERIC_PARTS{"tool", "generator", "calculator", "forecast"};

  if (tool_name.starts_with(DELEGATE)) {
    std::string rest = tool_name.substr(DELEGATE.size());
    if (rest.ends_with(AGENT_SUFFIX)) rest.resize(rest.size() - AGENT_SUFFIX.size());
    return common::utf8_cut(graph_agent_detail::lower(rest), 4);
  }
  if (tool_name.find('_') != std::string::npos) {
    std::vector<std::string_view> parts;
    std::string_view rest = tool_name;
    for (auto pos = rest.find('_'); pos != std::string_view::npos; pos = rest.find('_')) {
      parts.push_back(rest.substr(0, pos));
      rest.remove_prefix(pos + 1);
    }
    parts.push_back(rest);
    for (auto part : parts) {
      if (std::find(GENERIC_PARTS.begin(), GENERIC_PARTS.end(), part) == GENERIC_PARTS.end())
        return common::utf8_cut(part, 4);
    }
    return common::utf8_cut(parts.front(), 4);
  }
  return common::utf8_cut(tool_name, 4);
}

std::string BaseLangGraphAgent::_generate_tool_call_step_id(const std::optional<json::object>& tool_info,
                                                           std::int64_t counter) const {
  const json::value* calls = tool_info ? tool_info->if_contains("tool_calls") : nullptr;
  if (!calls || !common::is_truthy(*calls)) return "tool_start_" + counter_text(counter);
  const json::array& list = calls->as_array();  // anything but a list fails
  if (list.size() == 1) {
    return _extract_tool_name_prefix(name_in(list.front().as_object())) + "_start_" + counter_text(counter);
  }
  std::string joined;
  for (const auto& call : list) joined += _extract_tool_name_prefix(name_in(call.as_object()));
  return common::utf8_cut(joined, 6) + "_parent_" + counter_text(counter);
}

std::string BaseLangGraphAgent::_generate_tool_result_step_id(const std::optional<json::object>& tool_info,
                                                             std::int64_t counter) const {
  if (!tool_info || tool_info->empty()) return "tool_done_" + counter_text(counter);
  return _extract_tool_name_prefix(name_in(*tool_info)) + "_done_" + counter_text(counter);
}

std::string BaseLangGraphAgent::_generate_meaningful_step_id(aio::Context* context, const EventTypeField& event_type,
                                                            const std::optional<json::object>& tool_info) const {
  try {
    if (!context) return fallback_step_id();
    std::optional<std::string> thread_id = THREAD_ID_CVAR.get(*context);
    if (!thread_id || thread_id->empty()) return fallback_step_id();
    std::shared_ptr<StepCounters> counters = STEP_COUNTER_CVAR.get(*context);
    if (!counters) {
      counters = std::make_shared<StepCounters>();
      STEP_COUNTER_CVAR.set(*context, counters);
    }
    const std::int64_t counter = counters->draw(*thread_id);
    // A text in place of a member has no format: the drawn value is spent.
    auto member = event_type.member();
    if (!member) return fallback_step_id();
    switch (*member) {
      case A2AStreamEventType::TOOL_CALL: return _generate_tool_call_step_id(tool_info, counter);
      case A2AStreamEventType::TOOL_RESULT: return _generate_tool_result_step_id(tool_info, counter);
      case A2AStreamEventType::FINAL_RESPONSE: return "final_" + counter_text(counter);
      case A2AStreamEventType::CONTENT_CHUNK: return "content_" + counter_text(counter);
      default: return std::string(value_of(*member)) + "_" + counter_text(counter);
    }
  } catch (const std::exception&) {
    return fallback_step_id();
  }
}

void BaseLangGraphAgent::_create_tool_streaming_event(aio::Context* context, const json::object& chunk,
                                                      const graph::StreamWriter& writer,
                                                      const std::string& tool_name) const {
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
  if (const auto* given = chunk.if_contains("content")) content = given->is_null() ? std::string() : text_form(*given);
  A2AEventFields fields;
  fields.metadata = object_in("metadata");
  fields.tool_info = object_in("tool_info");
  fields.thinking_and_activity_info = object_in("thinking_and_activity_info");
  writer(_create_a2a_event(context, type, std::move(content), std::move(fields)));
}

void BaseLangGraphAgent::_create_tool_streaming_event(aio::Context* context, const A2AEvent& chunk,
                                                      const graph::StreamWriter& writer,
                                                      const std::string& tool_name) const {
  (void)tool_name;  // a typed record always carries its content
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
  writer(_create_a2a_event(context, *type, chunk.content, std::move(fields)));
}

}  // namespace tarn_agents
