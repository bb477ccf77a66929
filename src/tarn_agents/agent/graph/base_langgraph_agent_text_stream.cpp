// Text streaming of a graph agent. With a language-model invoker the whole
// run goes through `arun` in a background task handed an event emitter, and
// the stream relays the values of the emitter's stream handler; otherwise it
// reads the graph's event stream and relays the chat model's text and one
// {"tool_output": ...} record per finished tool. A failure while streaming
// ends the stream with {"error": "Streaming failed: ..."}; failures before the
// streaming begins reach the consumer as exceptions.

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/agent/graph/detail/graph_agent_operations.hpp"

#include "tarn_agents/agent/graph/detail/graph_agent_log.hpp"
#include "tarn_agents/agent/graph/detail/value_forms.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/tarn_core/stream_event_handler.hpp"

namespace tarn_agents {

namespace json = boost::json;
using graph_agent::agent_prefix;
using graph_agent::logger;

namespace {

json::object error_record(const std::string& error) { return json::object{{"error", "Streaming failed: " + error}}; }

// The background run of the invoker path: `arun` with the stream's emitter,
// which is closed however the run ends.
aio::awaitable<void> run_and_cleanup(BaseLangGraphAgent* agent, std::string query, RunArgs args,
                                     std::shared_ptr<tarn_core::EventEmitter> emitter) {
  std::exception_ptr failure;
  try {
    co_await agent->arun(std::move(query), std::move(args));
  } catch (...) {
    failure = std::current_exception();
  }
  emitter->close_now();
  if (failure) std::rethrow_exception(failure);
}

// The text form of a tool's output, and whether it is empty.
std::optional<std::string> tool_output_text(const chat::ToolOutput& output) {
  if (output.is_command()) return "Command(update=" + common::py_repr(output.command().update) + ")";
  const json::value& value = output.json();
  if (!common::is_truthy(value)) return std::nullopt;
  return common::py_str(value);
}

}  // namespace

aio::AsyncGenerator<AgentStreamChunk> BaseLangGraphAgent::arun_stream(std::string query, RunArgs args) {
  return aio::AsyncGenerator<AgentStreamChunk>(
      [this, query = std::move(query), args = std::move(args)](aio::Yield<AgentStreamChunk> yield) {
        return text_stream_entry(query, args, std::move(yield));
      });
}

aio::awaitable<void> BaseLangGraphAgent::text_stream_entry(std::string query, RunArgs kwargs,
                                                           aio::Yield<AgentStreamChunk> deliver) {
  ordo_core::TracedCoroutine span(graph_agent_operations().arun_stream, kwargs.context);
  kwargs.context = span.own_context(kwargs.context);  // the run's model and tool calls go under the span
  if (tool_set_.has_mcp_servers()) co_await _register_mcp_tools();
  if (lm_invoker) {
    co_await _stream_with_lm_invoker(std::move(query), std::move(kwargs), std::move(deliver));
  } else {
    co_await _stream_with_langgraph(std::move(query), std::move(kwargs), std::move(deliver));
  }
}

aio::awaitable<void> BaseLangGraphAgent::_stream_with_lm_invoker(std::string query, RunArgs kwargs,
                                                                 aio::Yield<AgentStreamChunk> deliver) {
  auto handler = tarn_core::StreamEventHandler::create(name + "_StreamHandler");
  auto emitter = std::make_shared<tarn_core::EventEmitter>(std::vector<tarn_core::EventHandlerPtr>{handler});
  // The stream relays an emitter of its own; a caller's emitter would see
  // nothing, so the run does not start and the stream ends with the refusal.
  const bool callers_emitter = kwargs.event_emitter != nullptr;
  // The run ends with the stream: when the consumer stops reading, the queue
  // going away cancels it, so it never outlives the agent's stream.
  const aio::executor executor = co_await aio::current_executor();
  aio::CompletionQueue<void> background(executor);
  if (!callers_emitter) {
    kwargs.event_emitter = emitter;
    background.spawn(run_and_cleanup(this, std::move(query), std::move(kwargs), emitter));
  }

  std::exception_ptr failure;
  try {
    if (callers_emitter) {
      throw common::ValueError(agent_prefix(name) +
                               "arun_stream takes no event_emitter when the agent streams through its "
                               "language-model invoker: the stream relays an emitter of its own");
    }
    auto items = handler->stream();
    while (auto text = co_await items.next()) {
      json::value item = common::parse_json(*text);
      if (!item.is_object()) throw common::ValueError("stream handler item is not a JSON object: " + *text);
      const json::value* value = item.get_object().if_contains("value");
      if (!value) continue;
      std::optional<AgentStreamChunk> relayed;
      if (value->is_string() && !value->get_string().empty()) {
        relayed.emplace(std::string(value->get_string()));
      } else if (value->is_object() && !value->get_object().empty()) {
        relayed.emplace(value->get_object());
      }
      if (relayed) co_await deliver(std::move(*relayed));
    }
    // The handler's stream ended with the emitter's close; the run's outcome
    // decides how the stream ends.
    if (auto outcome = co_await background.next_outcome()) {
      if (auto* error = std::get_if<std::exception_ptr>(&outcome->outcome)) std::rethrow_exception(*error);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // However the relay ended (a failure, the consumer's close, a
  // cancellation), the background run is stopped and awaited here: it never
  // outlives the stream, nor the agent it runs on.
  co_await aio::clear_cancellation();
  background.cancel_all();
  co_await emitter->close();
  co_await background.aclose();  // absorbs the run's outcome
  aio::rethrow_if_cancelled(failure);
  const std::string error = common::exception_message(failure);
  logger().error(agent_prefix(name) + "Error during LM Invoker streaming: " + error);
  AgentStreamChunk last = error_record(error);
  co_await deliver(std::move(last));
}

std::optional<AgentStreamChunk> BaseLangGraphAgent::_process_langgraph_event(const graph::StreamEvent& event) const {
  if (event.event == "on_chat_model_stream") {
    if (!event.chunk) return std::nullopt;
    std::string text = event.chunk->content.is_string() ? std::string(event.chunk->content.get_string())
                                                        : chat::text_of(event.chunk->content);
    if (text.empty()) return std::nullopt;
    return AgentStreamChunk(std::move(text));
  }
  if (event.event == "on_tool_end") {
    if (!event.output) return std::nullopt;
    auto text = tool_output_text(*event.output);
    if (!text) return std::nullopt;
    return AgentStreamChunk(json::object{{"tool_output", std::move(*text)}});
  }
  return std::nullopt;
}

aio::awaitable<void> BaseLangGraphAgent::_stream_with_langgraph(std::string query, RunArgs kwargs,
                                                                aio::Yield<AgentStreamChunk> deliver) {
  const std::optional<std::string> memory_user_id = kwargs.memory_user_id;
  std::string to_run = query;
  if (memory_.enabled()) {
    auto augment = [&] { return memory_.augment_query(query, memory_user_id).first; };
    to_run = co_await aio::offload(augment);
  }
  graph::State input = _prepare_graph_input(to_run, kwargs);
  chat::RunConfig config = _create_graph_config(kwargs);
  graph::CompiledStateGraph graph = current_graph();

  aio::AsyncGenerator<graph::StreamEvent> events;
  std::exception_ptr failure;
  try {
    events = graph.astream_events(std::move(input), std::move(config), "v2");
    while (auto event = co_await events.next()) {
      if (auto chunk = _process_langgraph_event(*event)) co_await deliver(std::move(*chunk));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The graph's run ends with the relay: its nodes and their tool tasks are
  // stopped and awaited before the failure or the close goes on.
  co_await aio::clear_cancellation();
  const std::exception_ptr close_failure = co_await aio::aclose_catching(events);
  if (close_failure)
    logger().warning(agent_prefix(name) +
                     "Closing the graph's event stream failed: " + common::exception_message(close_failure));
  aio::rethrow_if_cancelled(failure);
  const std::string error = common::exception_message(failure);
  logger().error(agent_prefix(name) + "Error during graph streaming: " + error);
  AgentStreamChunk last = error_record(error);
  co_await deliver(std::move(last));
}

}  // namespace tarn_agents
