#include "tarn_agents/agent/graph/detail/a2a_stream_run.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"
#include "tarn_agents/agent/graph/detail/graph_agent_log.hpp"
#include "tarn_agents/agent/graph/detail/graph_agent_operations.hpp"
#include "tarn_agents/agent/graph/detail/state_reads.hpp"
#include "tarn_agents/agent/graph/detail/value_forms.hpp"
#include "tarn_agents/agent/stream_mode.hpp"
#include "tarn_agents/utils/metadata_vocabulary.hpp"
#include "tarn_agents/utils/reference_helper.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <utility>

namespace tarn_agents {

namespace json = boost::json;
using graph_agent::agent_prefix;
using graph_agent::logger;

namespace {

bool is_consumer_close(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const aio::Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

constexpr std::string_view CANCEL_SCOPE_ISSUE = "Attempted to exit cancel scope";

}  // namespace

aio::awaitable<void> A2AStreamRun::stream(BaseLangGraphAgent& agent, std::string query, RunArgs args,
                                          std::shared_ptr<aio::Context> context, Deliver deliver) {
  ordo_core::TracedCoroutine span(graph_agent_operations().arun_a2a_stream, context);
  span.make_current(context);
  if (agent.tool_set_.has_mcp_servers()) {
    co_await stream_with_mcp_tools(agent, query, args, context, deliver);
    co_return;
  }
  const std::exception_ptr cancelled = co_await run(agent, query, args, context, deliver);
  if (!cancelled) co_return;
  if (deliver.closing()) {
    // The consumer closed the stream (the usual end of a served stream,
    // after its last event) or let go of it: nobody reads how it ended, so
    // it ends here rather than unwinding through the generator on the
    // server's thread. Its span is marked as the unwinding marks it.
    if (span.span()) span.span()->set_status(ordo_core::SpanStatus::error, "exception");
    co_return;
  }
  std::rethrow_exception(cancelled);
}

aio::awaitable<void> A2AStreamRun::stream_with_mcp_tools(BaseLangGraphAgent& agent, std::string& query, RunArgs& args,
                                                         std::shared_ptr<aio::Context>& context, Deliver& deliver) {
  std::exception_ptr failure;
  try {
    // The servers' tools are fetched at the start of every stream.
    co_await agent._register_mcp_tools();
    failure = co_await run(agent, query, args, context, deliver);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (is_consumer_close(failure)) {
    logger().info("A2A stream closed by client. MCP cleanup handled.");
    co_return;
  }
  aio::rethrow_if_cancelled(failure);

  std::optional<A2AStreamRecord> chunk;
  try {
    std::rethrow_exception(failure);
  } catch (const common::RuntimeError& e) {
    if (std::string_view(e.what()).find(CANCEL_SCOPE_ISSUE) == std::string_view::npos) throw;
    logger().warning(std::string("Known issue in MCP library during cleanup, suppressing error: ") + e.what());
  } catch (...) {
    std::string error = common::exception_message(failure);
    logger().error("Error during A2A stream: " + error, {.exception = failure});
    chunk.emplace(json::object{{"status", "failed"}, {"content", "MCP Error: " + error}});
  }
  if (chunk) co_await deliver(std::move(*chunk));
}

A2AStreamRun::A2AStreamRun(BaseLangGraphAgent& agent, std::string query, std::optional<std::string> memory_user_id)
    : agent_(agent),
      query_(std::move(query)),
      memory_user_id_(std::move(memory_user_id)),
      items_(agent.event_translator_, agent.name) {}

// The run's state is held apart, and its records are made in coroutines of
// their own: this frame stays within the thread's recycled coroutine frames.
aio::awaitable<std::exception_ptr> A2AStreamRun::run(BaseLangGraphAgent& agent, std::string& query, RunArgs& args,
                                                     std::shared_ptr<aio::Context>& context, Deliver& deliver) {
  const auto stream = std::make_unique<A2AStreamRun>(agent, std::move(query), args.memory_user_id);
  co_await stream->start(args, std::move(context));

  std::exception_ptr failure;
  try {
    co_await stream->deliver_opening_status(deliver);
    failure = co_await stream->relay_graph(deliver);
    if (!failure) {
      co_await stream->save_after_stream();
      co_await stream->finish_without_final_response(deliver);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return nullptr;
  // A close by the consumer or a cancellation is no failure: it goes on
  // after the clean-up.
  if (aio::is_cancellation(failure)) co_return failure;
  co_await stream->deliver_failure(failure, deliver);
  co_return nullptr;
}

aio::awaitable<void> A2AStreamRun::deliver_opening_status(Deliver& deliver) {
  A2AStreamRecord status = agent_.event_factory_.create(&context(), A2AStreamEventType::STATUS_UPDATE,
                                                        std::string(to_string(DefaultStepMessages::EN)));
  agent_.step_linker_.record_status_step(context(), std::get<A2AEvent>(status));
  co_await deliver.take(status);
}

aio::awaitable<void> A2AStreamRun::deliver_failure(std::exception_ptr failure, Deliver& deliver) {
  A2AStreamRecord record = failure_record(failure);
  co_await deliver.take(record);
}

aio::awaitable<void> A2AStreamRun::start(const RunArgs& args, std::shared_ptr<aio::Context> context) {
  std::string augmented = query_;
  if (agent_.memory_.enabled()) {
    const AgentMemory& memory = agent_.memory_;
    auto augment = [&] { return memory.augment_query(query_, memory_user_id_).first; };
    augmented = co_await aio::offload(augment);
  }
  graph_input_ = agent_._prepare_graph_input(augmented, args);
  config_ = agent_._create_graph_config(args);
  config_.context = context ? std::move(context) : std::make_shared<aio::Context>();
  thread_.emplace(agent_.step_book_, agent_.thread_id_key, config_);
}

aio::awaitable<std::exception_ptr> A2AStreamRun::relay_graph(Deliver& deliver) {
  aio::Context& execution = context();
  graph::CompiledStateGraph graph = agent_.current_graph();
  aio::AsyncGenerator<graph::StreamPart> parts;
  std::exception_ptr failure;
  try {
    parts = graph.astream(graph_input_, config_,
                          {std::string(to_string(StreamMode::VALUES)), std::string(to_string(StreamMode::CUSTOM))});
    while (auto part = co_await parts.next()) {
      if (part->mode == to_string(StreamMode::VALUES)) final_state_ = part->values;
      StreamItemResult result = items_.handle(execution, *part);
      if (result.is_final) {
        A2AStreamRecord finished = agent_.event_factory_.create(&execution, A2AStreamEventType::STATUS_UPDATE,
                                                                std::string(FINAL_AGENT_THINKING_FINISHED_CONTENT));
        co_await deliver.take(finished);
        final_event_yielded_ = true;
      }
      for (auto& record : result.events_to_yield) {
        co_await save_final_response_early(record);
        co_await deliver.take(record);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return nullptr;
  // However the relay ended early (the consumer closed this stream, a
  // cancellation, a failure), the graph's run ends here: its nodes and their
  // tool tasks are stopped and awaited before the thread's bookkeeping is
  // released, so none of them writes to it, or uses the agent, afterwards.
  co_await aio::clear_cancellation();
  const std::exception_ptr close_failure = co_await aio::aclose_catching(parts);
  if (close_failure)
    logger().warning(agent_prefix(agent_.name) +
                     "Closing the graph stream failed: " + common::exception_message(close_failure));
  co_return failure;
}

aio::awaitable<void> A2AStreamRun::save_final_response_early(const A2AStreamRecord& record) {
  const auto* event = std::get_if<A2AEvent>(&record);
  if (!event || event->event_type.member() != A2AStreamEventType::FINAL_RESPONSE) co_return;
  last_final_content_ = event->content;
  const AgentMemory& memory = agent_.memory_;
  if (!memory.enabled() || saved_memory_ || last_final_content_->empty()) co_return;
  try {
    logger().info(agent_prefix(agent_.name) + "A2A persisting memory early (len=" +
                  std::to_string(common::utf8_length(*last_final_content_)) + ") for user_id='" +
                  memory.user_id_for(memory_user_id_) + "'");
  } catch (const std::exception&) {
  }
  try {
    // Saved before the final response is handed over.
    auto save = [&] { memory.save_interaction(query_, *last_final_content_, memory_user_id_); };
    co_await aio::offload(save);
    saved_memory_ = true;
  } catch (...) {
    aio::rethrow_if_cancelled();
  }
}

aio::awaitable<void> A2AStreamRun::save_after_stream() {
  const AgentMemory& memory = agent_.memory_;
  try {
    std::string final_text;
    if (last_final_content_) {
      final_text = *last_final_content_;
    } else {
      json::value answer = agent_._extract_output_from_final_state(final_state_);
      if (answer.is_string()) final_text = answer.get_string();
    }
    if (saved_memory_ || final_text.empty()) co_return;
    logger().info(agent_prefix(agent_.name) + "A2A persisting memory after stream (len=" +
                  std::to_string(common::utf8_length(final_text)) + ") for user_id='" +
                  memory.user_id_for(memory_user_id_) + "'");
    if (memory.enabled()) {
      auto save = [&] { memory.save_interaction(query_, final_text, memory_user_id_); };
      co_await aio::offload(save);
    } else {
      memory.save_interaction(query_, final_text, memory_user_id_);
    }
    saved_memory_ = true;
  } catch (...) {
    aio::rethrow_if_cancelled();
  }
}

aio::awaitable<void> A2AStreamRun::finish_without_final_response(Deliver& deliver) {
  if (final_event_yielded_) co_return;
  A2AStreamRecord finished = agent_.event_factory_.create(&context(), A2AStreamEventType::STATUS_UPDATE,
                                                          std::string(FINAL_AGENT_THINKING_FINISHED_CONTENT));
  co_await deliver(std::move(finished));
  // Built when the consumer asks for the record after the status update.
  A2AStreamRecord completion = completion_event();
  co_await deliver(std::move(completion));
}

A2AEvent A2AStreamRun::completion_event() {
  A2AEventFields fields;
  fields.is_final = true;
  const json::array& pending_artifacts = items_.pending_artifacts();
  if (!pending_artifacts.empty()) fields.artifacts = pending_artifacts;
  if (!final_state_.empty()) {
    try {
      References references = graph_agent::state_references(final_state_);
      if (!references.empty()) {
        References validated = validate_references(references);
        if (!validated.empty()) fields.references = std::move(validated);
      }
    } catch (const std::exception&) {
      // the event goes out without references
    }
    if (const graph::Value* usage = final_state_.find(TOTAL_USAGE_KEY)) {
      auto json = graph_agent::json_of(*usage);
      if (json && json->is_object() && !json->get_object().empty()) fields.total_usage = json->get_object();
    }
  }
  json::object metadata;
  try {
    // Every completed tool step of the thread, whatever the linking mode.
    const std::vector<std::string> completed = agent_.step_linker_.completed_steps(context());
    if (!completed.empty()) {
      json::array ids;
      for (const auto& id : completed) ids.emplace_back(id);
      metadata["previous_step_ids"] = std::move(ids);
    }
  } catch (const std::exception& e) {
    logger().warning(std::string("Attaching previous_step_ids to completion event failed: ") + e.what(),
                     {.exc_info = true});
  }
  fields.metadata = std::move(metadata);
  return agent_.event_factory_.create(&context(), A2AStreamEventType::FINAL_RESPONSE, "Stream finished.",
                                      std::move(fields));
}

json::object A2AStreamRun::failure_record(const std::exception_ptr& error) const {
  const std::string message = common::exception_message(error);
  logger().error("Error in agent stream: " + message, {.exception = error});
  json::object chunk{{"status", "failed"}, {"content", "Error: " + message}};
  if (!items_.pending_artifacts().empty()) chunk["artifacts"] = items_.pending_artifacts();
  return chunk;
}

}  // namespace tarn_agents
