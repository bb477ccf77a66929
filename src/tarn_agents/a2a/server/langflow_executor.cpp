#include "tarn_agents/a2a/server/langflow_executor.hpp"

#include "tarn_agents/a2a/server/executor_errors.hpp"
#include "tarn_agents/a2a/server/held_queue.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/common/class_name.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;

namespace {

std::shared_ptr<LangflowAgent> langflow_agent_of(const std::shared_ptr<AgentInterface>& agent) {
  auto langflow_agent = std::dynamic_pointer_cast<LangflowAgent>(agent);
  if (!langflow_agent)
    throw common::TypeError("Expected LangflowAgent instance, got " +
                            (agent ? common::class_name_of(*agent) : std::string("NoneType")));
  return langflow_agent;
}

}  // namespace

logkit::Logger& LangflowA2AExecutor::stream_logger() {
  static logkit::Logger& log = LoggerManager().get_logger("tarn_agents.a2a.server.langflow_executor");
  return log;
}

LangflowA2AExecutor::LangflowA2AExecutor(std::shared_ptr<AgentInterface> langflow_agent_instance)
    : agent(langflow_agent_of(langflow_agent_instance)) {
  stream_logger().info("Initialized LangflowA2AExecutor for agent '" + agent->name + "'");
}

aio::awaitable<void> LangflowA2AExecutor::execute(const a2a::RequestContext& context,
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

json::object LangflowA2AExecutor::_get_configurable_kwargs(const std::string& task_id) const {
  return task_configurable_kwargs("thread_id", task_id);
}

aio::AsyncGenerator<A2AStreamRecord> LangflowA2AExecutor::start_agent_stream(
    std::string query, const std::string& task_id, const std::optional<json::object>& metadata,
    std::shared_ptr<aio::Context> call_context) {
  json::object kwargs = _get_configurable_kwargs(task_id);
  RunArgs args;
  args.configurable = std::make_shared<json::value>(kwargs.at("configurable"));
  if (metadata && !metadata->empty()) args.metadata = json::value(*metadata);
  // The request's context variables (its server span among them) reach the run.
  args.context = std::move(call_context);
  stream_logger().debug("Starting Langflow agent stream for task " + task_id);
  return agent->arun_a2a_stream(std::move(query), std::move(args));
}

// The run's arguments are made by a plain function: this frame, awaited
// once per run, stays within the thread's recycled coroutine frames.
aio::awaitable<void> LangflowA2AExecutor::_process_stream(std::string query, a2a::TaskUpdater updater,
                                                          std::string task_id, std::string context_id,
                                                          std::shared_ptr<a2a::EventQueue> event_queue,
                                                          std::optional<json::object> metadata,
                                                          std::shared_ptr<aio::Context> call_context) {
  aio::AsyncGenerator<A2AStreamRecord> stream;
  std::exception_ptr failure;
  try {
    stream = start_agent_stream(std::move(query), task_id, metadata, std::move(call_context));
    json::object current_metadata = metadata && !metadata->empty() ? std::move(*metadata) : json::object{};
    std::optional<A2AStreamRecord> chunk;
    for (;;) {
      co_await next_record(stream, *event_queue, chunk);
      if (!chunk) break;
      // Only a record holding keys is merged; anything else is left to the
      // dispatcher as it is.
      if (const json::object* record = record_metadata_map(*chunk); record && !record->empty()) {
        try {
          update_from_mapping(current_metadata, *record);
        } catch (const std::exception& e) {
          stream_logger().warning("Invalid metadata in chunk: " + common::py_str(json::value(*record)) +
                                  ", error: " + e.what());
        }
      }
      std::optional<json::object> gathered;
      if (!current_metadata.empty()) gathered = current_metadata;
      const bool should_terminate =
          co_await _handle_stream_event(*chunk, updater, task_id, context_id, event_queue, std::move(gathered));
      if (should_terminate) {
        stream_logger().debug("Stream terminated for task " + task_id);
        break;
      }
    }
    event_queue->release();
    co_await stream.aclose();
  } catch (...) {
    event_queue->release();
    failure = std::current_exception();
    if (!aio::is_cancellation(failure))
      stream_logger().error("Error during Langflow agent streaming for task " + task_id + ": " +
                                exception_text(failure),
                            {.exc_info = true});
  }
  if (!failure) co_return;
  co_await aio::clear_cancellation();  // see finish_failed_stream
  co_await finish_failed_stream(stream, failure, updater, task_id, context_id, "Error during Langflow execution",
                                stream_logger());
}

}  // namespace tarn_agents
