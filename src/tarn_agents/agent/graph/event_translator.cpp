#include "tarn_agents/agent/graph/event_translator.hpp"

#include "tarn_agents/agent/graph/detail/graph_agent_log.hpp"
#include "tarn_agents/utils/metadata_vocabulary.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <set>

namespace tarn_agents {

namespace json = boost::json;
using graph_agent::logger;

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

std::string EventTranslator::tool_processing_content(const std::vector<std::string>& tool_names) {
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

std::pair<std::optional<A2AEvent>, bool> EventTranslator::translate(aio::Context& context,
                                                                    const chat::MessagePtr& message) {
  if (!message) return {std::nullopt, false};
  if (message->is_ai() && !message->tool_calls.empty()) return {tool_call_event(context, *message), false};
  if (message->is_tool()) return {tool_result_event(context, *message), false};
  if (message->is_ai() && common::is_truthy(message->content)) {
    auto [event, is_final] = ai_message_event(context, *message);
    return {std::move(event), is_final};
  }
  return {std::nullopt, false};
}

A2AEvent EventTranslator::tool_call_event(aio::Context& context, const chat::Message& message) {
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
      events_.create(&context, A2AStreamEventType::TOOL_CALL, tool_processing_content(names), std::move(fields));
  linker_.link_tool_call_to_previous_status(context, event);
  linker_.register_tool_call_parent_steps(context, event, details);
  return event;
}

A2AEvent EventTranslator::tool_result_event(aio::Context& context, const chat::Message& message) {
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

  std::vector<std::string> previous = linker_.previous_steps_of_result(context, message);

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
  A2AEvent event = events_.create(&context, A2AStreamEventType::TOOL_RESULT, tool_processing_content({tool_name}),
                                  std::move(fields));
  linker_.record_tool_completion(context, message, event);
  return event;
}

std::pair<A2AEvent, bool> EventTranslator::ai_message_event(aio::Context& context, const chat::Message& message) {
  const bool is_final = is_final_response(message);
  A2AEventFields fields;
  fields.metadata = final_response_metadata(context, is_final);
  fields.is_final = is_final;
  fields.step_usage = message.usage_metadata;
  const auto type = is_final ? A2AStreamEventType::FINAL_RESPONSE : A2AStreamEventType::CONTENT_CHUNK;
  return {events_.create(&context, type, content_text(message.content), std::move(fields)), is_final};
}

bool EventTranslator::is_final_response(const chat::Message& message) {
  if (message.response_metadata.empty()) return false;
  const auto* reason = message.response_metadata.if_contains("finish_reason");
  return reason && reason->is_string() && reason->get_string() == "stop";
}

json::object EventTranslator::final_response_metadata(aio::Context& context, bool is_final) const {
  json::object metadata;
  if (!is_final) return metadata;
  try {
    auto previous = linker_.previous_step_ids(context);
    if (previous && !previous->empty()) metadata["previous_step_ids"] = to_json_list(*previous);
  } catch (const std::exception& e) {
    logger().warning(std::string("Attaching previous_step_ids to final response failed: ") + e.what(),
                     {.exc_info = true});
    return json::object();
  }
  return metadata;
}

}  // namespace tarn_agents
