// The A2A event stream of a graph agent, its main loop: the initial status
// event, the graph streamed in its "values" and "custom" modes, the status
// update before every item that holds a final response, saving the exchange
// to memory once, the closing pair when no final response came, the failure
// record, and the clean-up of the thread's bookkeeping that runs exactly once
// however the stream ends (also when the consumer abandons it).

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent_detail.hpp"
#include "tarn_agents/utils/metadata_vocabulary.hpp"
#include "tarn_agents/utils/reference_helper.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <algorithm>
#include <utility>

namespace tarn_agents {

namespace json = boost::json;
using graph_agent_detail::agent_prefix;
using graph_agent_detail::error_message;
using graph_agent_detail::logger;

namespace {

// Runs `fn` once when the scope ends: normally, by an exception, or when the
// coroutine frame holding it is destroyed.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
  ~ScopeExit() { fn_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F fn_;
};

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

aio::AsyncGenerator<A2AStreamRecord> BaseLangGraphAgent::arun_a2a_stream(std::string query, RunArgs args,
                                                                         std::shared_ptr<aio::Context> context) {
  if (!context) context = std::make_shared<aio::Context>();
  return aio::AsyncGenerator<A2AStreamRecord>(
      [this, query = std::move(query), args = std::move(args), context](aio::Yield<A2AStreamRecord> yield) {
        return a2a_stream_entry(query, args, context, std::move(yield));
      });
}

aio::awaitable<void> BaseLangGraphAgent::a2a_stream_entry(std::string query, RunArgs kwargs,
                                                          std::shared_ptr<aio::Context> context, Deliver deliver) {
  if (!_has_mcp_servers()) {
    co_await _arun_a2a_stream(std::move(query), std::move(kwargs), std::move(context), std::move(deliver));
    co_return;
  }
  std::exception_ptr failure;
  try {
    // The servers' tools are fetched at the start of every stream.
    co_await _register_mcp_tools();
    co_await _arun_a2a_stream(std::move(query), std::move(kwargs), std::move(context), deliver);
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
    std::string error = error_message(failure);
    logger().error("Error during A2A stream: " + error, {.exception = failure});
    chunk.emplace(json::object{{"status", "failed"}, {"content", "MCP Error: " + error}});
  }
  if (chunk) co_await deliver(std::move(*chunk));
}

aio::awaitable<void> BaseLangGraphAgent::_arun_a2a_stream(std::string query, RunArgs kwargs,
                                                          std::shared_ptr<aio::Context> context, Deliver deliver) {
  // Outside the guard: a failure here leaves nothing to clean up.
  StreamingContext stream = co_await _initialize_streaming_context(query, kwargs, std::move(context));
  ScopeExit cleanup([this, &stream] { _cleanup_thread_context(stream.execution_context(), stream.thread); });

  std::exception_ptr failure;
  try {
    co_await _handle_streaming_process(stream, deliver);
    co_await _persist_memory_if_needed(stream);
    co_await _ensure_final_completion(stream, deliver);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A close by the consumer or a cancellation is no failure: it goes on
  // after the clean-up.
  aio::rethrow_if_cancelled(failure);
  A2AStreamRecord failure_record = _handle_streaming_error(stream, failure);
  co_await deliver(std::move(failure_record));
}

aio::awaitable<StreamingContext> BaseLangGraphAgent::_initialize_streaming_context(
    const std::string& query, const RunArgs& kwargs, std::shared_ptr<aio::Context> context) {
  StreamingContext stream;
  stream.original_query = query;
  stream.memory_user_id = kwargs.memory_user_id;
  stream.augmented_query = query;
  if (_memory_enabled()) {
    const auto& memory_user_id = stream.memory_user_id;
    auto augment = [&] { return _augment_query_with_memory(query, memory_user_id).first; };
    stream.augmented_query = co_await aio::offload(augment);
  }
  stream.graph_input = _prepare_graph_input(stream.augmented_query, kwargs);
  stream.config = _create_graph_config(kwargs);
  stream.config.context = context ? std::move(context) : std::make_shared<aio::Context>();
  stream.thread = _setup_thread_context(stream.config);
  co_return stream;
}

aio::awaitable<void> BaseLangGraphAgent::_handle_streaming_process(StreamingContext& context, Deliver& deliver) {
  A2AStreamRecord status = _create_initial_status_event(context.execution_context());
  co_await deliver(std::move(status));
  co_await _process_streaming_items(context, deliver);
}

A2AEvent BaseLangGraphAgent::_create_initial_status_event(aio::Context& context) {
  A2AEvent event =
      _create_a2a_event(&context, A2AStreamEventType::STATUS_UPDATE, std::string(to_string(DefaultStepMessages::EN)));
  try {
    // The run's first tool calls link to this step.
    auto thread_id = THREAD_ID_CVAR.get(context);
    const auto* step = event.metadata.if_contains("step_id");
    if (thread_id && !thread_id->empty() && step && common::is_truthy(*step)) {
      step_book_.set_status_step(*thread_id, graph_agent_detail::text_form(*step));
    }
  } catch (const std::exception&) {
    // the event goes out without being recorded
  }
  return event;
}

aio::awaitable<void> BaseLangGraphAgent::_process_streaming_items(StreamingContext& context, Deliver& deliver) {
  aio::Context& execution = context.execution_context();
  graph::CompiledStateGraph graph = current_graph();
  aio::AsyncGenerator<graph::StreamPart> items;
  std::exception_ptr failure;
  try {
    items = graph.astream(context.graph_input, context.config,
                          {std::string(to_string(StreamMode::VALUES)), std::string(to_string(StreamMode::CUSTOM))});
    while (auto item = co_await items.next()) {
      if (item->mode == to_string(StreamMode::VALUES)) {
        context.final_state = item->values;
        if (!context.input_state_seen) {
          // The run's input state holds the query and the conversation so
          // far (a supplied history, or the thread's earlier turns): those
          // messages were answered before and are not this run's events.
          context.input_state_seen = true;
          if (const auto* messages = graph_agent_detail::state_messages(item->values))
            context.processed_message_count = std::max(context.processed_message_count, messages->size());
        }
      }
      StreamItemResult result = _handle_stream_item(execution, *item, context.pending_artifacts,
                                                    context.seen_artifact_hashes, context.processed_message_count);
      context.processed_message_count = result.updated_message_count;
      if (result.is_final) {
        A2AStreamRecord finished = _create_a2a_event(&execution, A2AStreamEventType::STATUS_UPDATE,
                                                     std::string(FINAL_AGENT_THINKING_FINISHED_CONTENT));
        co_await deliver(std::move(finished));
        context.final_event_yielded = true;
      }
      for (auto& record : result.events_to_yield) {
        co_await _capture_final_content_if_needed(context, record);
        co_await deliver(std::move(record));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // However the relay ended early (the consumer closed this stream, a
  // cancellation, a failure), the graph's run ends here: its nodes and their
  // tool tasks are stopped and awaited before the thread's bookkeeping is
  // cleared, so none of them writes to it, or uses the agent, afterwards.
  co_await aio::clear_cancellation();
  const std::exception_ptr close_failure = co_await aio::aclose_catching(items);
  if (close_failure)
    logger().warning(agent_prefix(name) + "Closing the graph stream failed: " + error_message(close_failure));
  std::rethrow_exception(failure);
}

aio::awaitable<void> BaseLangGraphAgent::_capture_final_content_if_needed(StreamingContext& context,
                                                                          const A2AStreamRecord& event) {
  const auto* record = std::get_if<A2AEvent>(&event);
  if (!record || record->event_type.member() != A2AStreamEventType::FINAL_RESPONSE) co_return;
  context.last_final_content = record->content;
  if (!_memory_enabled() || context.saved_memory || context.last_final_content->empty()) co_return;
  const std::string& user_id = context.memory_user_id && !context.memory_user_id->empty() ? *context.memory_user_id
                                                                                          : memory_agent_id;
  try {
    logger().info(agent_prefix(name) + "A2A persisting memory early (len=" +
                  std::to_string(common::utf8_length(*context.last_final_content)) + ") for user_id='" + user_id + "'");
  } catch (const std::exception&) {
  }
  try {
    // Saved before the final response is handed over.
    auto save = [&] {
      _memory_save_interaction(context.original_query, *context.last_final_content, context.memory_user_id);
    };
    co_await aio::offload(save);
    context.saved_memory = true;
  } catch (...) {
    aio::rethrow_if_cancelled();
  }
}

aio::awaitable<void> BaseLangGraphAgent::_persist_memory_if_needed(StreamingContext& context) {
  try {
    std::string final_text;
    if (context.last_final_content) {
      final_text = *context.last_final_content;
    } else {
      json::value answer = _extract_output_from_final_state(context.final_state);
      if (answer.is_string()) final_text = answer.get_string();
    }
    if (context.saved_memory || final_text.empty()) co_return;
    const std::string& user_id = context.memory_user_id && !context.memory_user_id->empty() ? *context.memory_user_id
                                                                                            : memory_agent_id;
    logger().info(agent_prefix(name) + "A2A persisting memory after stream (len=" +
                  std::to_string(common::utf8_length(final_text)) + ") for user_id='" + user_id + "'");
    if (_memory_enabled()) {
      auto save = [&] { _memory_save_interaction(context.original_query, final_text, context.memory_user_id); };
      co_await aio::offload(save);
    } else {
      _memory_save_interaction(context.original_query, final_text, context.memory_user_id);
    }
    context.saved_memory = true;
  } catch (...) {
    aio::rethrow_if_cancelled();
  }
}

aio::awaitable<void> BaseLangGraphAgent::_ensure_final_completion(StreamingContext& context, Deliver& deliver) {
  if (context.final_event_yielded) co_return;
  aio::Context& execution = context.execution_context();
  A2AStreamRecord finished = _create_a2a_event(&execution, A2AStreamEventType::STATUS_UPDATE,
                                               std::string(FINAL_AGENT_THINKING_FINISHED_CONTENT));
  co_await deliver(std::move(finished));
  // Built when the consumer asks for the record after the status update.
  A2AStreamRecord completion = _create_completion_event(execution, context.pending_artifacts, context.final_state);
  co_await deliver(std::move(completion));
}

A2AEvent BaseLangGraphAgent::_create_completion_event(aio::Context& context, const json::array& pending_artifacts,
                                                      const graph::State& final_state) const {
  A2AEventFields fields;
  fields.is_final = true;
  if (!pending_artifacts.empty()) fields.artifacts = pending_artifacts;
  if (!final_state.empty()) {
    try {
      References references = graph_agent_detail::state_references(final_state);
      if (!references.empty()) {
        References validated = validate_references(references);
        if (!validated.empty()) fields.references = std::move(validated);
      }
    } catch (const std::exception&) {
      // the event goes out without references
    }
    if (const graph::Value* usage = final_state.find(TOTAL_USAGE_KEY)) {
      auto json = graph_agent_detail::json_of(*usage);
      if (json && json->is_object() && !json->get_object().empty()) fields.total_usage = json->get_object();
    }
  }
  json::object metadata;
  try {
    // Every completed tool step of the thread, whatever the linking mode.
    auto thread_id = THREAD_ID_CVAR.get(context);
    if (thread_id && !thread_id->empty()) {
      const std::vector<std::string> completed = step_book_.completed_steps(*thread_id);
      if (!completed.empty()) {
        json::array ids;
        for (const auto& id : completed) ids.emplace_back(id);
        metadata["previous_step_ids"] = std::move(ids);
      }
    }
  } catch (const std::exception& e) {
    logger().warning(std::string("Attaching previous_step_ids to completion event failed: ") + e.what(),
                     {.exc_info = true});
  }
  fields.metadata = std::move(metadata);
  return _create_a2a_event(&context, A2AStreamEventType::FINAL_RESPONSE, "Stream finished.", std::move(fields));
}

json::object BaseLangGraphAgent::_handle_streaming_error(StreamingContext& context,
                                                        const std::exception_ptr& error) const {
  const std::string message = error_message(error);
  logger().error("Error in agent stream: " + message, {.exception = error});
  json::object chunk{{"status", "failed"}, {"content", "Error: " + message}};
  if (!context.pending_artifacts.empty()) chunk["artifacts"] = context.pending_artifacts;
  return chunk;
}

}  // namespace tarn_agents
