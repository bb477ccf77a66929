// Stream event dispatch of BaseA2AExecutor: one record of the agent's stream
// becomes its artifacts, then a status update or a piece of the answer text.

#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/a2a/server/base_executor.hpp"
#include "tarn_agents/a2a/server/detail/event_metadata.hpp"

namespace tarn_agents {

namespace json = boost::json;

// Turns each record of the agent's stream into updates for the client and says whether reading
// should stop. `_handle_stream_event` prepares the metadata, delivers the record's artifacts and
// then picks a handler by event type. Tool and status records become working updates, content
// becomes pieces of one answer artifact, and a final response, an error or a failed status record
// closes the task. The handlers for content and the final response share the streaming mark in
// `tasks_`, which decides whether a piece opens the artifact or continues it.
json::object BaseA2AExecutor::_prepare_event_metadata(const A2AStreamRecord& chunk,
                                                      const std::optional<json::object>& metadata) const {
  return prepare_event_metadata(chunk, metadata);
}

// The answer comes from the handler: true after a final update has been sent, false while more
// records may follow. Exceptions are not caught here, so they reach the processing that reads the
// stream.
aio::awaitable<bool> BaseA2AExecutor::_handle_stream_event(const A2AStreamRecord& chunk, const a2a::TaskUpdater& updater,
                                                           const std::string& task_id, const std::string& context_id,
                                                           std::shared_ptr<a2a::EventQueue> event_queue,
                                                           std::optional<json::object> metadata) {
  const auto event_type = record_event_type(chunk);
  // This prepared copy is used only by the content and final response handlers. The tool handlers
  // receive the request's `metadata` and prepare their own, and the status update and error
  // handlers are given none.
  json::object final_metadata = _prepare_event_metadata(chunk, metadata);
  // Applied for every record, whatever its type, so the task's clock starts no later than its
  // first record.
  _apply_cumulative_time(task_id, &final_metadata);
  // Artifacts go out before the status because a final response sends the update that ends the
  // task, and nothing belonging to the task should come after it.
  co_await _process_event_artifacts(chunk, updater, task_id);

  if (event_type) {
    switch (*event_type) {
      case A2AStreamEventType::TOOL_CALL:
        co_return co_await _handle_tool_call_event(chunk, updater, task_id, context_id, metadata);
      case A2AStreamEventType::TOOL_RESULT:
        co_return co_await _handle_tool_result_event(chunk, updater, task_id, context_id, metadata);
      case A2AStreamEventType::CONTENT_CHUNK:
        co_return co_await _handle_content_chunk_event(chunk, event_queue, task_id, context_id, final_metadata);
      case A2AStreamEventType::FINAL_RESPONSE:
        co_return co_await _handle_final_response_event(chunk, updater, event_queue, task_id, context_id,
                                                        final_metadata);
      case A2AStreamEventType::STATUS_UPDATE:
        co_return co_await _handle_status_update_event(chunk, updater, task_id, context_id);
      case A2AStreamEventType::ERROR:
        co_return co_await _handle_error_event(chunk, updater, task_id, context_id);
    }
  }
  // A failed agent run ends its stream with a status record that has no
  // event type; without an answer the task would stay working for ever.
  if (const auto* map = std::get_if<json::object>(&chunk)) {
    const json::value* status = map->if_contains("status");
    // The type is checked first because `get_string` requires a value that holds a string; a
    // numeric or null status just falls through to the warning.
    if (status && status->is_string() && status->get_string() == "failed")
      co_return co_await _handle_failed_status_record(chunk, updater, task_id, context_id);
  }
  // An unknown record does not end the task: it is logged and reading goes on.
  logger().warning("Unknown event type: " + record_event_type_text(chunk));
  co_return false;
}

std::string BaseA2AExecutor::_extract_tool_result_status_message(const A2AStreamRecord& chunk) const {
  return tool_result_status_message(chunk);
}

namespace {

// The message maker takes the context id before the task id, the reverse of the order used here.
// Both are strings, so the compiler would not notice a swap.
a2a::Message status_message(std::string text, const std::string& task_id, const std::string& context_id) {
  return a2a::new_agent_text_message(std::move(text), context_id, task_id);
}

}  // namespace

// The text is the record's own content. The metadata is prepared afresh from the record and the
// request, and "time" is added when `_update_status` sends it.
aio::awaitable<bool> BaseA2AExecutor::_handle_tool_call_event(const A2AStreamRecord& chunk,
                                                              const a2a::TaskUpdater& updater,
                                                              const std::string& task_id, const std::string& context_id,
                                                              const std::optional<json::object>& metadata) {
  std::string text = record_content_text(chunk);
  json::object event_metadata = _prepare_event_metadata(chunk, metadata);
  StatusUpdateParams params{.metadata = std::move(event_metadata), .task_id = task_id, .context_id = context_id};
  co_await _update_status(updater, a2a::TaskState::working, status_message(std::move(text), task_id, context_id),
                          std::move(params));
  co_return false;
}

// Differs from a tool call only in its text, which is derived from the result record rather than
// taken directly from its content.
aio::awaitable<bool> BaseA2AExecutor::_handle_tool_result_event(const A2AStreamRecord& chunk,
                                                                const a2a::TaskUpdater& updater,
                                                                const std::string& task_id,
                                                                const std::string& context_id,
                                                                const std::optional<json::object>& metadata) {
  std::string text = _extract_tool_result_status_message(chunk);
  json::object event_metadata = _prepare_event_metadata(chunk, metadata);
  StatusUpdateParams params{.metadata = std::move(event_metadata), .task_id = task_id, .context_id = context_id};
  co_await _update_status(updater, a2a::TaskState::working, status_message(std::move(text), task_id, context_id),
                          std::move(params));
  co_return false;
}

aio::awaitable<bool> BaseA2AExecutor::_handle_status_update_event(const A2AStreamRecord& chunk,
                                                                  const a2a::TaskUpdater& updater,
                                                                  const std::string& task_id,
                                                                  const std::string& context_id) {
  std::string text = record_content_text(chunk);
  // No request metadata is merged here, unlike for tool events; the update carries only what the
  // record itself supplies, plus "time".
  json::object event_metadata = _prepare_event_metadata(chunk, std::nullopt);
  StatusUpdateParams params{.metadata = std::move(event_metadata), .task_id = task_id, .context_id = context_id};
  co_await _update_status(updater, a2a::TaskState::working, status_message(std::move(text), task_id, context_id),
                          std::move(params));
  co_return false;
}

aio::awaitable<bool> BaseA2AExecutor::_handle_content_chunk_event(const A2AStreamRecord& chunk,
                                                                  std::shared_ptr<a2a::EventQueue> event_queue,
                                                                  const std::string& task_id,
                                                                  const std::string& context_id,
                                                                  json::object& final_metadata) {
  json::value content = record_at(chunk, "content");
  // Must be read before the mark is set below. For the first piece it is true, so `append` is
  // false and the artifact is opened; for the second piece `append` is true and the text is added
  // to it.
  const bool first = !tasks_.streaming_started(task_id);
  // Refreshes the "time" written by the dispatcher, since delivering the record's artifacts may
  // have taken a while: 1.2 seconds there can have become 1.5 here.
  _apply_cumulative_time(task_id, &final_metadata);
  co_await _send_content_as_artifact(std::move(content), event_queue, task_id, context_id, !first, false,
                                     "streaming_response", final_metadata);
  // Set even when the piece could not be delivered, because a failed send is logged and not
  // raised; the next piece is then sent as a continuation.
  tasks_.mark_streaming(task_id);
  co_return false;
}

// Sends the rest of the answer, if there is any, and then completes the task. The completion is
// sent in either case, so a final response without content still closes the task.
aio::awaitable<bool> BaseA2AExecutor::_handle_final_response_event(
    const A2AStreamRecord& chunk, const a2a::TaskUpdater& updater, std::shared_ptr<a2a::EventQueue> event_queue,
    const std::string& task_id, const std::string& context_id, json::object& final_metadata) {
  json::value content = record_at(chunk, "content");
  const bool streamed = tasks_.streaming_started(task_id);
  if (common::is_truthy(content)) {
    _apply_cumulative_time(task_id, &final_metadata);
    // After streaming, the name must match that of the earlier pieces, since this one is appended
    // to the same artifact. Without streaming, the whole answer goes out as a single artifact,
    // opened and closed by this one piece.
    std::string artifact_name = streamed ? "streaming_response" : "final_response";
    co_await _send_content_as_artifact(std::move(content), event_queue, task_id, context_id, streamed, true,
                                       std::move(artifact_name), final_metadata);
    // The answer leaves now, with what was made before it in this go, not
    // after the task's completion has been made and recorded too.
    event_queue->release();
    // Holding again after the release keeps the completion update and whatever follows it gathered
    // as before.
    event_queue->hold();
  }
  // `final_metadata` is the caller's object, so it is copied here and not moved from.
  StatusUpdateParams params{.metadata = final_metadata, .final = true, .task_id = task_id, .context_id = context_id};
  co_await _update_status(updater, a2a::TaskState::completed,
                          status_message("Task completed successfully.", task_id, context_id), std::move(params));
  co_return true;
}

aio::awaitable<bool> BaseA2AExecutor::_handle_error_event(const A2AStreamRecord& chunk, const a2a::TaskUpdater& updater,
                                                          const std::string& task_id, const std::string& context_id) {
  std::string text = record_content_text(chunk);
  // The ids are left out because the message built by `status_message` carries both; with neither
  // source giving them, `_update_status` would raise a ValueError.
  StatusUpdateParams params{.final = true};
  co_await _update_status(updater, a2a::TaskState::failed, status_message(std::move(text), task_id, context_id),
                          std::move(params));
  co_return true;
}

// The counterpart of the error handler for records without an event type: the same final failed
// update, but with a text that is made even when the content is null or not a string.
aio::awaitable<bool> BaseA2AExecutor::_handle_failed_status_record(const A2AStreamRecord& chunk,
                                                                   const a2a::TaskUpdater& updater,
                                                                   const std::string& task_id,
                                                                   const std::string& context_id) {
  json::value content = record_get(chunk, "content");
  // A string is passed on unchanged and null gets a fixed sentence, so the client is always given
  // a message; any other value, such as an object, is turned into text by `py_str`.
  std::string text = content.is_string() ? std::string(content.get_string())
                     : content.is_null() ? std::string("Agent run failed.")
                                         : common::py_str(content);
  StatusUpdateParams params{.final = true};
  co_await _update_status(updater, a2a::TaskState::failed, status_message(std::move(text), task_id, context_id),
                          std::move(params));
  // Stops the reading, since the task has just received its final update.
  co_return true;
}

}  // namespace tarn_agents
