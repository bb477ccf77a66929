#pragma once
// Tool output normalisation: one tool output (a text, a state-update command,
// an artifact-response map or any other value) becomes the messages that
// answer the tool call, the artifacts the call produced and a metadata delta,
// so that the tool node folds every call the same way.
//
// Every tool message built here carries the tool call record
// {"name", "args", "output", "time"} (the call's name and arguments as the
// model gave them, the message text, the seconds the call took), from which
// the event pipeline builds tool-result events. Messages a command supplies
// under "messages" are read from their dictionary form and carry none.

#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/chat/command.hpp"
#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/chat/tool_output.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarn_agents {

// The part of a tool output that is stored for later reference: a map's
// "result" entry (the whole map without one), a text as it is, a command's
// update "result" (the whole update without one), anything else's text form.
boost::json::value storable_tool_output(const chat::ToolOutput& tool_output);

struct NormalisedToolOutput {
  chat::Messages messages;
  boost::json::array artifacts;  // new payloads of this call only
  boost::json::object metadata_delta;
};

// A command goes to handle_command_output, a text to handle_string_output,
// anything else to handle_legacy_output. `pending_artifacts` (the batch's
// list) is never changed here.
NormalisedToolOutput process_tool_output_result(const chat::ToolOutput& tool_output, const chat::ToolCall& tool_call,
                                                double execution_time, const boost::json::array& pending_artifacts);

NormalisedToolOutput handle_command_output(const chat::Command& tool_output, const chat::ToolCall& tool_call,
                                           double execution_time, boost::json::object metadata_delta);
NormalisedToolOutput handle_string_output(std::string_view tool_output, const chat::ToolCall& tool_call,
                                          double execution_time);
NormalisedToolOutput handle_legacy_output(const boost::json::value& tool_output, const chat::ToolCall& tool_call,
                                          double execution_time, const boost::json::array& pending_artifacts,
                                          boost::json::object metadata_delta);

// The update's "artifacts" (a list), "metadata" (a map) and "messages" (a
// list of messages in dictionary form; an item that is not one is a
// ValidationError naming its place), else one tool
// message holding the text form of "result" (empty when absent). Step ids
// under the metadata's "previous_step_ids" are merged into the first message.
NormalisedToolOutput process_command_tool_output(const chat::Command& tool_output, const chat::ToolCall& tool_call,
                                                 double execution_time);
// One tool message holding the text; no artifacts.
std::pair<chat::Messages, boost::json::array> process_simple_tool_output(std::string_view agent_result_text,
                                                                         const chat::ToolCall& tool_call,
                                                                         double execution_time);
// The older artifact-response map ("result", "artifacts", "metadata"), or
// any other value as its text form. Deprecated: issues a deprecation warning.
std::pair<chat::Messages, boost::json::array> process_legacy_tool_output(const boost::json::value& tool_output,
                                                                         const chat::ToolCall& tool_call,
                                                                         double execution_time,
                                                                         const boost::json::array& pending_artifacts);
// For an artifact-response map whose metadata holds a "previous_step_ids"
// list: the delta gets a copy of it and the ids are merged into the first
// (tool) message.
void process_legacy_metadata(const boost::json::value& tool_output, chat::Messages& messages,
                             boost::json::object& metadata_delta);
// Merges `prev_ids` into the first message's response metadata
// "previous_step_ids" (its ids first, repeats dropped), when it is a tool
// message.
void attach_previous_step_ids_to_message(chat::Messages& messages, const boost::json::array& prev_ids);
// Sets "usage_metadata" of the response metadata of a lone tool message.
void add_usage_metadata_to_tool_message(chat::Messages& messages, const std::optional<UsageRecord>& usage_metadata);

// {"name", "args", "output", "time"}.
boost::json::object tool_call_record(const chat::ToolCall& tool_call, const std::string& output,
                                     double execution_time);

}  // namespace tarn_agents
