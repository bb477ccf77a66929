#pragma once
// The members of AgentStreamExecutor. Each executor's .cpp includes them and
// instantiates its own AgentStreamExecutor<Agent, Record> explicitly.

#include "tarn_agents/a2a/server/agent_stream_executor.hpp"
#include "tarn_agents/a2a/server/detail/held_queue.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/common/class_name.hpp"

#include <type_traits>

namespace tarn_agents {

template <class Agent>
std::shared_ptr<Agent> served_agent_as(const std::shared_ptr<AgentInterface>& served_agent,
                                       std::string_view wrong_agent) {
  auto typed = std::dynamic_pointer_cast<Agent>(served_agent);
  if (!typed)
    throw common::TypeError(std::string(wrong_agent) +
                            (served_agent ? common::class_name_of(*served_agent) : std::string("NoneType")));
  return typed;
}

template <class Agent, class Record>
AgentStreamExecutor<Agent, Record>::AgentStreamExecutor(std::shared_ptr<AgentInterface> served_agent,
                                                        const StreamExecutorTexts& texts)
    : agent(served_agent_as<Agent>(served_agent, texts.wrong_agent)),
      texts_(texts),
      stream_log_(LoggerManager().get_logger(std::string(texts.logger_name))) {}

template <class Agent, class Record>
aio::awaitable<void> AgentStreamExecutor<Agent, Record>::execute(const a2a::RequestContext& context,
                                                                 std::shared_ptr<a2a::EventQueue> event_queue) {
  // Held until the processing first waits for the agent (see next_record).
  const QueueHold hold(*event_queue);
  auto checks = co_await _handle_initial_execute_checks(context, event_queue);
  if (!checks) co_return;
  auto processing = _process_stream(std::move(checks->query), checks->updater, context.task_id(), context.context_id(),
                                    event_queue, std::move(checks->metadata), context.call_context());
  co_await _execute_agent_processing(std::move(processing), std::move(checks->updater), context.task_id(),
                                     context.context_id());
}

template <class Agent, class Record>
aio::AsyncGenerator<Record> AgentStreamExecutor<Agent, Record>::open_agent_stream(std::string query, RunArgs args) {
  return agent->arun_a2a_stream(std::move(query), std::move(args));
}

template <class Agent, class Record>
aio::AsyncGenerator<Record> AgentStreamExecutor<Agent, Record>::start_agent_stream(
    std::string query, const std::string& task_id, const std::string& context_id,
    const std::optional<boost::json::object>& metadata, std::shared_ptr<aio::Context> call_context) {
  RunArgs args;
  args.configurable = std::make_shared<boost::json::value>(stream_configurable(task_id, context_id));
  if (texts_.metadata_to_agent && metadata && !metadata->empty()) args.metadata = boost::json::value(*metadata);
  // The request's context variables (its server span among them) reach the run.
  args.context = std::move(call_context);
  return open_agent_stream(std::move(query), std::move(args));
}

template <class Agent, class Record>
aio::awaitable<bool> AgentStreamExecutor<Agent, Record>::handle_record(
    Record& record, const a2a::TaskUpdater& updater, const std::string& task_id, const std::string& context_id,
    const std::shared_ptr<a2a::EventQueue>& event_queue, std::optional<boost::json::object> metadata) {
  // Not a coroutine: the dispatcher's awaitable is handed back as it is.
  if constexpr (std::is_same_v<Record, A2AStreamRecord>)
    return _handle_stream_event(record, updater, task_id, context_id, event_queue, std::move(metadata));
  else
    return dispatch_owned_record(A2AStreamRecord(std::move(record)), updater, task_id, context_id, event_queue,
                                 std::move(metadata));
}

template <class Agent, class Record>
aio::awaitable<bool> AgentStreamExecutor<Agent, Record>::dispatch_owned_record(
    A2AStreamRecord record, const a2a::TaskUpdater& updater, const std::string& task_id,
    const std::string& context_id, std::shared_ptr<a2a::EventQueue> event_queue,
    std::optional<boost::json::object> metadata) {
  co_return co_await _handle_stream_event(record, updater, task_id, context_id, std::move(event_queue),
                                          std::move(metadata));
}

template <class Agent, class Record>
void AgentStreamExecutor<Agent, Record>::log_stream_failure(const std::exception_ptr& failure,
                                                            const std::string& task_id) const {
  if (!aio::is_cancellation(failure)) {
    stream_log_.error("Error during " + std::string(texts_.agent_kind) + " agent streaming for task " + task_id +
                          ": " + common::exception_message(failure),
                      {.exc_info = true});
  } else if (!texts_.cancelled.empty()) {
    stream_log_.info(std::string(texts_.cancelled) + task_id + " was cancelled.");
  }
}

// What the records' handling computes is done by plain functions: this
// frame, awaited once per run, stays within the thread's recycled coroutine
// frames.
template <class Agent, class Record>
aio::awaitable<void> AgentStreamExecutor<Agent, Record>::_process_stream(
    std::string query, a2a::TaskUpdater updater, std::string task_id, std::string context_id,
    std::shared_ptr<a2a::EventQueue> event_queue, std::optional<boost::json::object> metadata,
    std::shared_ptr<aio::Context> call_context) {
  aio::AsyncGenerator<Record> stream;
  std::exception_ptr failure;
  try {
    stream = start_agent_stream(std::move(query), task_id, context_id, metadata, std::move(call_context));
    boost::json::object gathered = metadata ? std::move(*metadata) : boost::json::object{};
    std::optional<Record> chunk;
    for (;;) {
      co_await next_record(stream, *event_queue, chunk);
      if (!chunk) break;
      const bool finished = co_await handle_record(*chunk, updater, task_id, context_id, event_queue,
                                                   gather_metadata(gathered, *chunk));
      if (finished) {
        if (texts_.log_termination) stream_log_.debug("Stream terminated for task " + task_id);
        break;
      }
    }
    event_queue->release();
    co_await stream.aclose();
  } catch (...) {
    event_queue->release();
    failure = std::current_exception();
    log_stream_failure(failure, task_id);
  }
  if (!failure) co_return;
  co_await aio::clear_cancellation();  // see finish_failed_stream
  co_await finish_failed_stream(stream, failure, updater, task_id, context_id, texts_.failure_prefix, stream_log_);
}

}  // namespace tarn_agents
