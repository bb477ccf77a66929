// Blocking and awaitable runs of a graph agent, the graph configuration of a
// run, and the answer taken from a final state.

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/agent/graph/detail/final_state_output.hpp"
#include "tarn_agents/agent/graph/detail/graph_agent_log.hpp"
#include "tarn_agents/agent/graph/detail/graph_agent_operations.hpp"
#include "tarn_agents/agent/graph/detail/value_forms.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

namespace tarn_agents {

namespace json = boost::json;
using graph_agent::agent_prefix;
using graph_agent::logger;

namespace {

// The text of a run's output, as the memory save takes it: "" for an empty
// output (none, false, 0, "", [], {}), so that nothing is saved for it.
std::string output_text(const graph::Value& output) {
  auto json = graph_agent::json_of(output);
  if (!json || !common::is_truthy(*json)) return {};
  return common::py_str(*json);
}

// The memory service is blocking I/O: it runs off the loop. (These and
// `invoke_graph` keep their state out of `_arun`'s coroutine frame, which
// every run allocates.)
aio::awaitable<std::string> augmented_query(const AgentMemory& memory, const std::string& query,
                                            const std::optional<std::string>& user_id) {
  auto augment = [&] { return memory.augment_query(query, user_id).first; };
  co_return co_await aio::offload(augment);
}

aio::awaitable<void> save_off_loop(AgentMemory& memory, const std::string& query, const graph::Value& output,
                                   const std::optional<std::string>& user_id) {
  std::string answer = output_text(output);
  auto save = [&] { memory.save_interaction(query, answer, user_id); };
  co_await aio::offload(save);
}

// The graph's run, its input and configuration taken from.
aio::awaitable<graph::State> invoke_graph(const graph::CompiledStateGraph& graph, graph::State& input,
                                          chat::RunConfig& config) {
  return graph.ainvoke(std::move(input), std::move(config));
}

}  // namespace

AgentRunResult BaseLangGraphAgent::run(std::string query, RunArgs args) {
  ordo_core::TracedCall span(graph_agent_operations().run);
  try {
    // A loop of our own cannot start inside a running one.
    if (aio::in_library_loop()) throw common::RuntimeError("run() cannot be called from a running event loop");
    return aio::run_blocking([this, &query, &args] { return arun(std::move(query), std::move(args)); });
  } catch (const common::RuntimeError& e) {
    throw common::RuntimeError(agent_prefix(name) + "Error in sync 'run'. Original: " + e.what(),
                               std::current_exception());
  }
}

aio::awaitable<AgentRunResult> BaseLangGraphAgent::arun(std::string query, RunArgs args) {
  ordo_core::TracedCoroutine span(graph_agent_operations().arun, args.context);
  args.context = span.own_context(args.context);  // the run's model and tool calls go under the span
  if (tool_set_.has_mcp_servers()) co_await _register_mcp_tools();
  co_return co_await _arun(std::move(query), std::move(args));
}

aio::awaitable<AgentRunResult> BaseLangGraphAgent::_arun(std::string query, RunArgs kwargs) {
  const std::optional<std::string> memory_user_id = kwargs.memory_user_id;
  std::string to_run = query;
  if (memory_.enabled()) to_run = co_await augmented_query(memory_, query, memory_user_id);
  graph::State input = _prepare_graph_input(to_run, kwargs);
  chat::RunConfig config = _create_graph_config(kwargs);
  graph::CompiledStateGraph graph = current_graph();

  graph::State final_state;
  graph::Value output;
  std::exception_ptr failure;
  try {
    final_state = co_await invoke_graph(graph, input, config);
    output = _format_graph_output(final_state);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    aio::rethrow_if_cancelled(failure);
    std::string error = common::exception_message(failure);
    logger().error(agent_prefix(name) + "Error during graph execution: " + error);
    throw common::RuntimeError(agent_prefix(name) + "Graph execution failed: " + error, failure);
  }

  try {
    if (memory_.enabled()) {
      co_await save_off_loop(memory_, query, output, memory_user_id);
    } else {
      // Without a memory nothing is saved: the answer's text is not needed.
      memory_.save_interaction(query, {}, memory_user_id);
    }
  } catch (...) {
    aio::rethrow_if_cancelled();
  }
  co_return AgentRunResult{{"output", std::move(output)}, {"full_final_state", graph::Value(std::move(final_state))}};
}

chat::RunConfig BaseLangGraphAgent::_create_graph_config(const RunArgs& kwargs) const {
  json::object fresh;
  json::object* configurable = &fresh;
  if (kwargs.configurable) {
    // The caller's own map: a new thread id is written into it.
    configurable = kwargs.configurable->if_object();
    if (!configurable) {
      throw common::TypeError("configurable must be a map, got " + common::py_type_name(*kwargs.configurable));
    }
  }
  const std::string key = thread_id_key.empty() ? "thread_id" : thread_id_key;
  if (!configurable->contains(key)) {
    std::string thread_id = common::uuid4();
    (*configurable)[key] = thread_id;
    if (logger().is_enabled_for(logkit::INFO))
      logger().info(agent_prefix(name) + "Generated new thread ID: " + thread_id);
  }
  chat::RunConfig config;
  config.configurable = configurable == &fresh ? std::move(fresh) : *configurable;
  config.context = kwargs.context;  // the caller's context variables (its span) reach the run's nodes
  return config;
}

json::value BaseLangGraphAgent::_extract_metadata_from_kwargs(const RunArgs& kwargs) const {
  return kwargs.metadata_or_empty();
}

json::value BaseLangGraphAgent::_extract_output_from_final_state(const graph::State& final_state_result) const {
  return final_state_output(final_state_result);
}

json::value BaseLangGraphAgent::_extract_output_from_final_state(const graph::Value& final_state_result) const {
  return final_state_output(final_state_result);
}

}  // namespace tarn_agents
