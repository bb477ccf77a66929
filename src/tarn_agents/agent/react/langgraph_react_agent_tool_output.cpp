#include "tarn_agents/agent/react/langgraph_react_agent_tool_output.hpp"

#include "tarn_agents/platform/common/deprecation.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;

namespace {

chat::MessagePtr build_tool_message(const chat::ToolCall& tool_call, std::string text, double execution_time,
                                    json::object response_metadata = {}) {
  chat::ToolMessageFields fields;
  fields.tool_calls_record = tool_call_record(tool_call, text, execution_time);
  fields.content = json::string(text);
  fields.tool_call_id = tool_call.id.value_or(std::string());
  fields.response_metadata = std::move(response_metadata);
  return chat::make_tool_message(std::move(fields));
}

// The ids already on the message, then the new ones, each once.
void merge_step_ids_into(chat::MessagePtr& message, const json::array& prev_ids) {
  auto changed = chat::copy_message(*message);
  json::array combined;
  auto add = [&combined](const json::value& id) {
    for (const auto& existing : combined)
      if (existing == id) return;
    combined.push_back(id);
  };
  if (const auto* existing = changed->response_metadata.if_contains("previous_step_ids")) {
    // Ids that are not a list cannot be merged; the message stays as it was.
    if (!existing->is_array()) return;
    for (const auto& id : existing->get_array()) add(id);
  }
  for (const auto& id : prev_ids) add(id);
  changed->response_metadata["previous_step_ids"] = std::move(combined);
  message = std::move(changed);
}

// The messages a state update supplies, read back from their dictionary form
// as the conversation's message merge takes them. An item that cannot become
// a message is a common::ValidationError naming its place in the list.
chat::Messages messages_of_update(const json::array& items) {
  chat::Messages messages;
  messages.reserve(items.size());
  for (std::size_t index = 0; index < items.size(); ++index) {
    const std::string place = "messages." + std::to_string(index);
    const auto* record = items[index].if_object();
    if (!record) {
      throw common::ValidationError(place, "must be a message record, not " + common::py_type_name(items[index]));
    }
    try {
      messages.push_back(chat::message_from_json(*record));
    } catch (const common::ValidationError& e) {
      throw common::ValidationError(place, e.what());
    }
  }
  return messages;
}

const json::array* previous_step_ids_in(const json::object& metadata) {
  const auto* ids = metadata.if_contains("previous_step_ids");
  return ids ? ids->if_array() : nullptr;
}

}  // namespace

json::object tool_call_record(const chat::ToolCall& tool_call, const std::string& output, double execution_time) {
  return json::object{{"name", tool_call.name}, {"args", tool_call.args}, {"output", output}, {"time", execution_time}};
}

NormalisedToolOutput process_tool_output_result(const chat::ToolOutput& tool_output, const chat::ToolCall& tool_call,
                                                double execution_time, const json::array& pending_artifacts) {
  json::object metadata_delta;
  if (tool_output.is_command())
    return handle_command_output(tool_output.command(), tool_call, execution_time, std::move(metadata_delta));
  if (tool_output.is_text())
    return handle_string_output(tool_output.json().get_string(), tool_call, execution_time);
  return handle_legacy_output(tool_output.json(), tool_call, execution_time, pending_artifacts,
                              std::move(metadata_delta));
}

NormalisedToolOutput handle_command_output(const chat::Command& tool_output, const chat::ToolCall& tool_call,
                                           double execution_time, json::object metadata_delta) {
  NormalisedToolOutput out = process_command_tool_output(tool_output, tool_call, execution_time);
  for (auto& [key, value] : out.metadata_delta) metadata_delta[key] = std::move(value);
  out.metadata_delta = std::move(metadata_delta);
  return out;
}

NormalisedToolOutput handle_string_output(std::string_view tool_output, const chat::ToolCall& tool_call,
                                          double execution_time) {
  auto [messages, artifacts] = process_simple_tool_output(tool_output, tool_call, execution_time);
  return NormalisedToolOutput{std::move(messages), std::move(artifacts), {}};
}

NormalisedToolOutput handle_legacy_output(const json::value& tool_output, const chat::ToolCall& tool_call,
                                          double execution_time, const json::array& pending_artifacts,
                                          json::object metadata_delta) {
  auto [messages, artifacts] = process_legacy_tool_output(tool_output, tool_call, execution_time, pending_artifacts);
  if (tool_output.is_object()) process_legacy_metadata(tool_output, messages, metadata_delta);
  return NormalisedToolOutput{std::move(messages), std::move(artifacts), std::move(metadata_delta)};
}

NormalisedToolOutput process_command_tool_output(const chat::Command& tool_output, const chat::ToolCall& tool_call,
                                                 double execution_time) {
  const json::object& update = tool_output.update;
  NormalisedToolOutput out;
  if (const auto* artifacts = update.if_contains("artifacts"); artifacts && artifacts->is_array())
    out.artifacts = artifacts->get_array();
  const json::object* metadata = nullptr;
  if (const auto* value = update.if_contains("metadata"); value && value->is_object()) {
    metadata = &value->get_object();
    out.metadata_delta = *metadata;
  }
  if (const auto* messages = update.if_contains("messages"); messages && messages->is_array()) {
    out.messages = messages_of_update(messages->get_array());
  } else {
    const auto* result = update.if_contains("result");
    out.messages.push_back(build_tool_message(tool_call, result ? common::py_str(*result) : std::string(),
                                              execution_time));
  }
  if (metadata && !out.messages.empty()) {
    if (const auto* ids = previous_step_ids_in(*metadata); ids && !ids->empty() && out.messages.front())
      merge_step_ids_into(out.messages.front(), *ids);
  }
  return out;
}

std::pair<chat::Messages, json::array> process_simple_tool_output(std::string_view agent_result_text,
                                                                  const chat::ToolCall& tool_call,
                                                                  double execution_time) {
  return {chat::Messages{build_tool_message(tool_call, std::string(agent_result_text), execution_time)},
          json::array()};
}

std::pair<chat::Messages, json::array> process_legacy_tool_output(const json::value& tool_output,
                                                                  const chat::ToolCall& tool_call,
                                                                  double execution_time,
                                                                  const json::array& pending_artifacts) {
  (void)pending_artifacts;  // the tool node alone extends the batch's list
  common::warn_deprecated(
      "Call to deprecated method _process_legacy_tool_output. (Use _process_command_tool_output instead) -- "
      "Deprecated since version 0.5.0.");
  json::array artifacts;
  std::string text;
  json::object response_metadata;
  if (const auto* map = tool_output.if_object()) {
    if (const auto* list = map->if_contains("artifacts"); list && list->is_array()) artifacts = list->get_array();
    const auto* result = map->if_contains("result");
    text = common::py_str(result ? *result : tool_output);
    if (const auto* metadata = map->if_contains("metadata"); metadata && metadata->is_object())
      response_metadata = metadata->get_object();
  } else {
    text = common::py_str(tool_output);
  }
  return {chat::Messages{build_tool_message(tool_call, std::move(text), execution_time, std::move(response_metadata))},
          std::move(artifacts)};
}

void process_legacy_metadata(const json::value& tool_output, chat::Messages& messages, json::object& metadata_delta) {
  const auto* map = tool_output.if_object();
  if (!map) return;
  const auto* metadata = map->if_contains("metadata");
  if (!metadata || !metadata->is_object()) return;
  const auto* ids = previous_step_ids_in(metadata->get_object());
  if (!ids) return;
  metadata_delta["previous_step_ids"] = *ids;
  attach_previous_step_ids_to_message(messages, *ids);
}

void attach_previous_step_ids_to_message(chat::Messages& messages, const json::array& prev_ids) {
  if (messages.empty() || !messages.front() || !messages.front()->is_tool()) return;
  merge_step_ids_into(messages.front(), prev_ids);
}

void add_usage_metadata_to_tool_message(chat::Messages& messages, const std::optional<UsageRecord>& usage_metadata) {
  if (messages.size() != 1 || !messages.front() || !messages.front()->is_tool() || !usage_metadata ||
      usage_metadata->empty())
    return;
  auto changed = chat::copy_message(*messages.front());
  changed->response_metadata[USAGE_METADATA_KEY] = *usage_metadata;
  messages.front() = std::move(changed);
}

json::value storable_tool_output(const chat::ToolOutput& tool_output) {
  if (tool_output.is_command()) {
    const json::object& update = tool_output.command().update;
    if (const auto* result = update.if_contains("result")) return *result;
    return update;
  }
  const json::value& value = tool_output.json();
  if (value.is_string()) return value;
  if (const auto* map = value.if_object()) {
    if (const auto* result = map->if_contains("result")) return *result;
    return *map;
  }
  return json::string(common::py_str(value));
}

}  // namespace tarn_agents
