#include "tarn_agents/a2a/server/google_adk_executor.hpp"

#include "tarn_agents/a2a/server/held_queue.hpp"
#include "tarn_agents/platform/common/class_name.hpp"
#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/utils/logger_manager.hpp"

namespace tarn_agents {

namespace json = boost::json;

namespace {

std::shared_ptr<GoogleADKAgent> adk_agent_of(const std::shared_ptr<AgentInterface>& agent) {
  auto adk_agent = std::dynamic_pointer_cast<GoogleADKAgent>(agent);
  if (!adk_agent)
    throw common::TypeError("Expected agent to be GoogleADKAgent, got " +
                            (agent ? common::class_name_of(*agent) : std::string("NoneType")));
  return adk_agent;
}

std::string content_text(const json::object& record) {
  const auto* content = record.if_contains("content");
  if (!content || content->is_null()) return {};
  return content->is_string() ? std::string(content->as_string()) : common::py_str(*content);
}

// The record as the dispatcher's event: its event type says what to do.
A2AEvent event_of(A2AStreamEventType type, std::string content, bool is_final) {
  A2AEvent event;
  event.event_type = type;
  event.content = std::move(content);
  event.is_final = is_final;
  return event;
}

}  // namespace

GoogleADKExecutor::GoogleADKExecutor(std::shared_ptr<AgentInterface> agent_) : agent(adk_agent_of(agent_)) {}

logkit::Logger& GoogleADKExecutor::stream_logger() {
  static logkit::Logger& log = LoggerManager().get_logger("tarn_agents.a2a.server.google_adk_executor");
  return log;
}

aio::awaitable<void> GoogleADKExecutor::execute(const a2a::RequestContext& context,
                                                   std::shared_ptr<a2a::EventQueue> event_queue) {
  // The events made in one go (up to a wait for the agent) are put in one
  // go: the queue is held until then (see _process_stream).
  const QueueHold hold(*event_queue);
  auto checks = co_await _handle_initial_execute_checks(context, event_queue);
  if (!checks) co_return;
  auto processing = _process_stream(std::move(checks->query), checks->updater, context.task_id(), context.context_id(),
                                    event_queue, std::move(checks->metadata), context.call_context());
  co_await _execute_agent_processing(std::move(processing), std::move(checks->updater), context.task_id(),
                                     context.context_id());
}

aio::AsyncGenerator<json::object> GoogleADKExecutor::open_agent_stream(std::string query, RunArgs args) {
  return agent->arun_a2a_stream(std::move(query), std::move(args));
}

std::string auth_required_message(const json::value& auth_content) {
  std::string message = "Authorization is required.";
  std::string url = DEFAULT_AUTH_URL;
  if (const auto* content = auth_content.if_object()) {
    // A key that is present gives its value, even an empty one.
    if (const auto* given = content->if_contains("message"))
      message = given->is_string() ? std::string(given->as_string()) : common::py_str(*given);
    if (const auto* given = content->if_contains("auth_url"))
      url = given->is_string() ? std::string(given->as_string()) : common::py_str(*given);
  }
  return message + " Visit " + url;
}

std::string GoogleADKExecutor::_auth_message(const json::value& auth_content) {
  return auth_required_message(auth_content);
}

aio::awaitable<bool> GoogleADKExecutor::handle_record(json::object record, const a2a::TaskUpdater& updater,
                                                         const std::string& task_id, const std::string& context_id,
                                                         const std::shared_ptr<a2a::EventQueue>& event_queue,
                                                         const std::optional<json::object>& metadata) {
  const auto* status_value = record.if_contains("status");
  std::string status = status_value && status_value->is_string() ? std::string(status_value->as_string()) : "";
  if (status == "auth_required" || status == "canceled") {
    json::value content = record.contains("content") ? record.at("content") : json::value(json::object{});
    std::string text = status == "auth_required" ? _auth_message(content) : content_text(record);
    auto state = status == "auth_required" ? a2a::TaskState::auth_required : a2a::TaskState::canceled;
    StatusUpdateParams params{.final = true, .task_id = task_id, .context_id = context_id};
    auto message = a2a::new_agent_text_message(std::move(text), context_id, task_id);
    co_await _update_status(updater, state, std::move(message), std::move(params));
    co_return true;
  }
  if (status == "working") {
    A2AStreamRecord event = event_of(A2AStreamEventType::STATUS_UPDATE, content_text(record), false);
    co_return co_await _handle_stream_event(event, updater, task_id, context_id, event_queue, metadata);
  }
  if (status == "completed") {
    A2AStreamRecord event = event_of(A2AStreamEventType::FINAL_RESPONSE, content_text(record), true);
    co_return co_await _handle_stream_event(event, updater, task_id, context_id, event_queue, metadata);
  }
  // "failed" records, and anything else, as the dispatcher reads them.
  A2AStreamRecord as_is = std::move(record);
  co_return co_await _handle_stream_event(as_is, updater, task_id, context_id, event_queue, metadata);
}

aio::AsyncGenerator<json::object> GoogleADKExecutor::start_agent_stream(std::string query,
                                                                           const std::string& task_id,
                                                                           const std::string& context_id,
                                                                           std::shared_ptr<aio::Context> call_context) {
  RunArgs args;
  args.configurable = std::make_shared<json::value>(json::object{{"thread_id", task_id}, {"context_id", context_id}});
  args.context = std::move(call_context);
  return open_agent_stream(std::move(query), std::move(args));
}

// The run's arguments are made by a plain function: this frame, awaited
// once per run, stays within the thread's recycled coroutine frames.
aio::awaitable<void> GoogleADKExecutor::_process_stream(std::string query, a2a::TaskUpdater updater,
                                                           std::string task_id, std::string context_id,
                                                           std::shared_ptr<a2a::EventQueue> event_queue,
                                                           std::optional<json::object> metadata,
                                                           std::shared_ptr<aio::Context> call_context) {
  aio::AsyncGenerator<json::object> stream;
  std::exception_ptr failure;
  try {
    stream = start_agent_stream(std::move(query), task_id, context_id, std::move(call_context));
    const std::optional<json::object> request_metadata = metadata ? metadata : json::object{};
    std::optional<json::object> chunk;
    for (;;) {
      co_await next_record(stream, *event_queue, chunk);
      if (!chunk) break;
      const bool should_terminate =
          co_await handle_record(std::move(*chunk), updater, task_id, context_id, event_queue, request_metadata);
      if (should_terminate) break;
    }
    event_queue->release();
    co_await stream.aclose();
  } catch (...) {
    event_queue->release();
    failure = std::current_exception();
    if (aio::is_cancellation(failure)) {
      stream_logger().info("ADK Stream processing for task " + task_id + " was cancelled.");
    } else {
      stream_logger().error(
          "Error during ADK agent streaming for task " + task_id + ": " + common::exception_message(failure),
          {.exc_info = true});
    }
  }
  if (!failure) co_return;
  co_await aio::clear_cancellation();  // see finish_failed_stream
  co_await finish_failed_stream(stream, failure, updater, task_id, context_id, "Error during streaming",
                                stream_logger());
}

}  // namespace tarn_agents
