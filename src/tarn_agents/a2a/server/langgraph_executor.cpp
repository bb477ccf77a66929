#include "tarn_agents/a2a/server/langgraph_executor.hpp"

#include "tarn_agents/a2a/server/held_queue.hpp"
#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/a2a/server/executor_errors.hpp"
#include "tarn_agents/platform/common/class_name.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents {

namespace json = boost::json;

namespace {

std::shared_ptr<BaseLangGraphAgent> graph_agent_of(const std::shared_ptr<AgentInterface>& agent) {
  auto graph_agent = std::dynamic_pointer_cast<BaseLangGraphAgent>(agent);
  if (!graph_agent)
    throw common::TypeError("Expected langgraph_agent_instance to be BaseLangGraphAgent, got " +
                            (agent ? common::class_name_of(*agent) : std::string("NoneType")));
  return graph_agent;
}

}  // namespace

LangGraphA2AExecutor::LangGraphA2AExecutor(std::shared_ptr<AgentInterface> langgraph_agent_instance)
    : agent(graph_agent_of(langgraph_agent_instance)) {}

logkit::Logger& LangGraphA2AExecutor::stream_logger() {
  static logkit::Logger& log = LoggerManager().get_logger("tarn_agents.a2a.server.langgraph_executor");
  return log;
}

aio::awaitable<void> LangGraphA2AExecutor::execute(const a2a::RequestContext& context,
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

json::object LangGraphA2AExecutor::_get_configurable_kwargs(const std::string& task_id) const {
  return task_configurable_kwargs(agent->thread_id_key, task_id);
}

aio::AsyncGenerator<A2AStreamRecord> LangGraphA2AExecutor::open_agent_stream(std::string query, RunArgs args) {
  return agent->arun_a2a_stream(std::move(query), std::move(args));
}

aio::AsyncGenerator<A2AStreamRecord> LangGraphA2AExecutor::start_agent_stream(
    std::string query, const std::string& task_id, const std::optional<json::object>& metadata,
    std::shared_ptr<aio::Context> call_context) {
  json::object kwargs = _get_configurable_kwargs(task_id);
  RunArgs args;
  if (auto* configurable = kwargs.if_contains("configurable"))
    args.configurable = std::make_shared<json::value>(*configurable);
  if (metadata && !metadata->empty()) args.metadata = json::value(*metadata);
  args.context = std::move(call_context);
  return open_agent_stream(std::move(query), std::move(args));
}

std::optional<json::object> LangGraphA2AExecutor::gather_metadata(json::object& current_metadata,
                                                                  const A2AStreamRecord& chunk) {
  // A map is read where the record keeps it (no copy per record), and merges
  // without fail; anything else is merged as a sequence of pairs, or refused.
  if (const json::object* chunk_map = record_metadata_map(chunk)) {
    update_from_mapping(current_metadata, *chunk_map);
  } else if (const json::value chunk_metadata = record_get(chunk, "metadata"); !chunk_metadata.is_null()) {
    try {
      update_from_mapping(current_metadata, chunk_metadata);
    } catch (const std::exception& e) {
      stream_logger().warning("Invalid metadata payload from chunk: " + common::py_str(chunk_metadata) +
                              ", error: " + e.what());
    }
  }
  if (current_metadata.empty()) return std::nullopt;
  return current_metadata;
}

// The records' handling is done by plain functions: this frame, awaited
// once per run, stays within the thread's recycled coroutine frames.
aio::awaitable<void> LangGraphA2AExecutor::_process_stream(std::string query, a2a::TaskUpdater updater,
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
      std::optional<json::object> gathered = gather_metadata(current_metadata, *chunk);
      const bool should_terminate =
          co_await _handle_stream_event(*chunk, updater, task_id, context_id, event_queue, std::move(gathered));
      if (should_terminate) break;
    }
    event_queue->release();
    co_await stream.aclose();
  } catch (...) {
    event_queue->release();
    failure = std::current_exception();
    if (aio::is_cancellation(failure)) {
      stream_logger().info("LangChain stream processing for task " + task_id + " was cancelled.");
    } else {
      stream_logger().error(
          "Error during LangChain agent streaming for task " + task_id + ": " + exception_text(failure),
          {.exc_info = true});
    }
  }
  if (!failure) co_return;
  co_await aio::clear_cancellation();  // see finish_failed_stream
  co_await finish_failed_stream(stream, failure, updater, task_id, context_id, "Error during streaming",
                                stream_logger());
}

}  // namespace tarn_agents
