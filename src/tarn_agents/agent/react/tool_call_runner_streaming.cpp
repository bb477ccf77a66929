// Streaming tools: their tool-call and tool-result records go on to the run's
// custom stream as events; the last map record gives the output the model
// receives. A failed stream becomes an error text and one error event.

#include "tarn_agents/agent/react/tool_call_runner.hpp"

#include "tarn_agents/agent/react/detail/react_log.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;
using react_detail::logger;

namespace {

// The output the last map record gives: its tool information's "output"
// when present, else its content.
void take_streamed_output(json::value& final_output, json::value content, const json::value* tool_info) {
  final_output = std::move(content);
  if (!tool_info || !common::is_truthy(*tool_info)) return;
  const auto* info = tool_info->if_object();
  if (!info) throw common::TypeError("tool_info of a streamed record is not a map");
  if (const auto* output = info->if_contains("output")) final_output = *output;
}

}  // namespace

aio::awaitable<StreamingToolOutcome> ToolCallRunner::run_streaming(chat::ToolPtr tool, chat::ToolCall tool_call,
                                                                   chat::RunConfig tool_config) const {
  // Without a writer the call fails as a whole (the caller's error text).
  const graph::StreamWriter writer = graph::get_stream_writer(tool_config);
  aio::Context* context = tool_config.context.get();
  const std::string& tool_name = tool_call.name;

  StreamingToolOutcome outcome;
  json::value final_output;  // null: nothing usable yet
  aio::AsyncGenerator<std::any> stream;
  std::exception_ptr failure;
  try {
    json::object args = tool_call.args;
    // The run configuration takes the place of an argument of that name.
    args.erase("config");
    stream = tool->arun_streaming(std::move(args), tool_config);
    while (auto item = co_await stream.next()) {
      if (auto* event = std::any_cast<A2AEvent>(&*item)) {
        in_.events.write_tool_streaming_event(context, *event, writer);
        json::value tool_info = event->tool_info ? json::value(*event->tool_info) : json::value();
        take_streamed_output(final_output, json::string(event->content), &tool_info);
      } else if (auto* value = std::any_cast<json::value>(&*item); value && value->is_object()) {
        const json::object& chunk = value->get_object();
        in_.events.write_tool_streaming_event(context, chunk, writer, tool_name);
        const auto* content = chunk.if_contains("content");
        take_streamed_output(final_output, content ? *content : json::value(), chunk.if_contains("tool_info"));
      } else if (auto* map = std::any_cast<json::object>(&*item)) {
        in_.events.write_tool_streaming_event(context, *map, writer, tool_name);
        const auto* content = map->if_contains("content");
        take_streamed_output(final_output, content ? *content : json::value(), map->if_contains("tool_info"));
      }
    }
    outcome.tool_output = final_output.is_null() ? json::value("Tool '" + tool_name + "' completed successfully")
                                                 : std::move(final_output);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // However reading ended early (the call's cancellation, a record that
    // could not be handled), the tool's stream is closed and its clean-up
    // awaited before the call ends: none of it outlives the tool call.
    co_await aio::clear_cancellation();
    const std::exception_ptr close_failure = co_await aio::aclose_catching(stream);
    if (close_failure)
      logger().warning("Closing the stream of tool '" + tool_name +
                       "' failed: " + common::exception_message(close_failure));
    aio::rethrow_if_cancelled(failure);
    const std::string error_msg = "Error during streaming execution of tool '" + tool_name +
                                  "': " + common::exception_message(failure);
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      logger().error("Tool streaming error: " + error_msg, {.exc_info = true});
    }
    outcome.tool_output = error_msg;
    outcome.failed = true;
    emit_tool_error_event(context, writer, tool_name, error_msg);
  }
  co_return outcome;
}

void ToolCallRunner::emit_tool_error_event(aio::Context* context, const graph::StreamWriter& writer,
                                           const std::string& tool_name, const std::string& error_msg) const {
  A2AEventFields fields;
  fields.tool_info = json::object{{"name", tool_name}, {"error", error_msg}};
  writer(in_.events.create(context, A2AStreamEventType::ERROR, "Error in " + tool_name + ": " + error_msg,
                           std::move(fields)));
}

}  // namespace tarn_agents
