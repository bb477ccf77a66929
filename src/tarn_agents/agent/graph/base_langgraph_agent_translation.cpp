// Message-to-event translation: a model turn that asks for tools becomes a
// tool-call event, a tool's answer a tool-result event, model text a content
// chunk or, when the model ended its turn, the final response. The step
// linking of the thread is consulted and updated at fixed points.

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent_detail.hpp"
#include "tarn_agents/utils/metadata_vocabulary.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <set>

namespace tarn_agents {

namespace json = boost::json;
using graph_agent_detail::logger;

namespace {

json::array to_json_list(const std::vector<std::string>& ids) {
  json::array list;
  for (const auto& id : ids) list.emplace_back(id);
  return list;
}

// The text shown for a message's content.
std::string content_text(const json::value& content) {
  if (content.is_string()) return std::string(content.get_string());
  return chat::text_of(content);
}

}  // namespace

std::string BaseLangGraphAgent::_get_tool_processing_content(const std::vector<std::string>& tool_names) const {
  std::vector<std::string> unique;
  std::set<std::string> seen;
  bool sub_agents = false;
  for (const auto& tool_name : tool_names) {
    if (!seen.insert(tool_name).second) continue;
    unique.push_back(tool_name);
    if (tool_name.starts_with("delegate_to")) sub_agents = true;
  }
  std::string content = sub_agents ? "Processing with sub-agents:" : "Processing with tools:";
  content += ' ';
  for (std::size_t i = 0; i < unique.size(); ++i) {
    if (i) content += ", ";
    content += unique[i];
  }
  return content;
}

std::pair<std::optional<A2AEvent>, bool> BaseLangGraphAgent::_parse_a2a_stream_message(aio::Context& context,
                                                                                      const chat::MessagePtr& message) {
  if (!message) return {std::nullopt, false};
  if (message->is_ai() && !message->tool_calls.empty()) return {_create_tool_call_event(context, *message), false};
  if (message->is_tool()) return {_create_tool_result_event(context, *message), false};
  if (message->is_ai() && common::is_truthy(message->content)) {
    auto [event, is_final] = _create_ai_message_event(context, *message);
    return {std::move(event), is_final};
  }
  return {std::nullopt, false};
}

A2AEvent BaseLangGraphAgent::_create_tool_call_event(aio::Context& context, const chat::Message& message) {
  json::array details;
  std::vector<std::string> names;
  for (const auto& call : message.tool_calls) {
    details.push_back(json::object{{"id", call.id ? json::value(*call.id) : json::value(nullptr)},
                                   {"name", call.name},
                                   {"args", call.args}});
    names.push_back(call.name);
  }
  A2AEventFields fields;
  fields.tool_info = json::object{{"tool_calls", details}, {"status", to_string(Status::RUNNING)}};
  fields.metadata = json::object{{"status", to_string(Status::RUNNING)}};
  fields.step_usage = message.usage_metadata;
  A2AEvent event =
      _create_a2a_event(&context, A2AStreamEventType::TOOL_CALL, _get_tool_processing_content(names), std::move(fields));
  _link_tool_call_to_previous_status(context, event);
  _register_tool_call_parent_steps(context, event, details);
  return event;
}

A2AEvent BaseLangGraphAgent::_create_tool_result_event(aio::Context& context, const chat::Message& message) {
  json::object record;
  if (message.tool_calls_record && !message.tool_calls_record->is_null()) {
    if (!message.tool_calls_record->is_object()) {
      throw common::TypeError("the tool call record of tool message '" + message.tool_call_id + "' is not a map");
    }
    record = message.tool_calls_record->get_object();
  }
  auto entry = [&record](std::string_view key, json::value fallback) {
    const auto* value = record.if_contains(key);
    return value ? *value : std::move(fallback);
  };
  const json::value name_value = entry("name", "unknown");
  if (!name_value.is_string()) throw common::TypeError("the tool name of tool message '" + message.tool_call_id + "' is not a text");
  const std::string tool_name(name_value.get_string());
  const json::value time = entry("time", nullptr);

  auto sub_prev = _get_sub_agent_previous_steps(message);
  std::vector<std::string> previous = _determine_previous_step_ids(context, message, sub_prev);

  A2AEventFields fields;
  fields.tool_info = json::object{{"id", message.tool_call_id},
                                  {"name", name_value},
                                  {"args", entry("args", json::object())},
                                  {"output", entry("output", message.content)},
                                  {"execution_time", time}};
  fields.metadata = json::object{
      {"status", to_string(Status::FINISHED)}, {"time", time}, {"previous_step_ids", to_json_list(previous)}};
  if (const auto* usage = message.response_metadata.if_contains(USAGE_METADATA_KEY); usage && usage->is_object()) {
    fields.step_usage = usage->get_object();
  }
  A2AEvent event = _create_a2a_event(&context, A2AStreamEventType::TOOL_RESULT,
                                     _get_tool_processing_content({tool_name}), std::move(fields));
  _record_tool_completion(context, message, event);
  return event;
}

std::pair<A2AEvent, bool> BaseLangGraphAgent::_create_ai_message_event(aio::Context& context,
                                                                       const chat::Message& message) {
  const bool is_final = _is_final_response(message);
  A2AEventFields fields;
  fields.metadata = _build_metadata_for_final_response(context, is_final);
  fields.is_final = is_final;
  fields.step_usage = message.usage_metadata;
  const auto type = is_final ? A2AStreamEventType::FINAL_RESPONSE : A2AStreamEventType::CONTENT_CHUNK;
  return {_create_a2a_event(&context, type, content_text(message.content), std::move(fields)), is_final};
}

bool BaseLangGraphAgent::_is_final_response(const chat::Message& message) const {
  if (message.response_metadata.empty()) return false;
  const auto* reason = message.response_metadata.if_contains("finish_reason");
  return reason && reason->is_string() && reason->get_string() == "stop";
}

json::object BaseLangGraphAgent::_build_metadata_for_final_response(aio::Context& context,
                                                                    bool is_final_response) const {
  json::object metadata;
  if (!is_final_response) return metadata;
  try {
    auto previous = _get_previous_step_ids(context);
    if (previous && !previous->empty()) metadata["previous_step_ids"] = to_json_list(*previous);
  } catch (const std::exception& e) {
    logger().warning(std::string("Attaching previous_step_ids to final response failed: ") + e.what(),
                     {.exc_info = true});
    return json::object();
  }
  return metadata;
}

}  // namespace tarn_agents
