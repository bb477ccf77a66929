// Construction of a graph agent, the operation mode, and the operations that
// forward to its collaborators.

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/agent/graph/detail/a2a_stream_run.hpp"
#include "tarn_agents/agent/graph/detail/graph_agent_log.hpp"
#include "tarn_agents/agent/graph/detail/graph_agent_operations.hpp"
#include "tarn_agents/agent/graph_context_vars.hpp"
#include "tarn_agents/mcp/client/langchain/langchain_mcp_client.hpp"
#include "tarn_agents/agent/tool_managers/a2a_tool_manager.hpp"
#include "tarn_agents/agent/tool_managers/delegation_tool_manager.hpp"

#include "tarn_agents/platform/common/class_name.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <array>

namespace tarn_agents {

namespace json = boost::json;
using graph_agent::agent_prefix;

BaseAgentOptions BaseLangGraphAgent::base_options(const BaseLangGraphAgentOptions& options) {
  // The five arguments forwarded by name cannot come a second time among
  // the further keyword arguments.
  static constexpr std::array<std::string_view, 5> FORWARDED{"name", "instruction", "description", "model", "tools"};
  for (auto key : FORWARDED) {
    if (options.kwargs.contains(key))
      throw common::TypeError("BaseAgent() got multiple values for keyword argument '" + std::string(key) + "'");
  }
  BaseAgentOptions base;
  base.description = options.description;
  base.model = options.model;
  if (options.tools && !options.tools->empty()) base.tools = *options.tools;  // a list of the agent's own
  base.config = options.config;
  base.tool_configs = options.tool_configs;
  base.kwargs = options.kwargs;
  return base;
}

BaseLangGraphAgent::BaseLangGraphAgent(std::string name, std::string instruction, BaseLangGraphAgentOptions options)
    : BaseAgent(std::move(name), std::move(instruction), base_options(options)),
      state_schema(std::move(options.state_schema)),
      thread_id_key(std::move(options.thread_id_key)),
      event_emitter(std::move(options.event_emitter)),
      checkpointer(std::move(options.checkpointer)),
      construction_kwargs_(std::move(options.kwargs)) {}

void BaseLangGraphAgent::_finish_construction() {
  if (construction_finished_) throw common::RuntimeError(agent_prefix(name) + "construction was already finished");
  // The most derived class names the default memory scope.
  memory_ = AgentMemory(common::class_name_of(*this), name, construction_kwargs_);
  a2a_tool_manager = std::make_shared<A2AToolManager>();
  delegation_tool_manager = std::make_shared<DelegationToolManager>(&sub_agent_);
  tool_set_.build();
  construction_kwargs_.clear();
  construction_finished_ = true;
}

void BaseLangGraphAgent::set_operation_mode(std::string_view mode, aio::Context& context) const {
  ordo_core::TracedCall span(graph_agent_operations().set_operation_mode);
  if (mode != "parallel" && mode != "sequential") {
    throw common::ValueError("Invalid operation mode: " + std::string(mode) +
                             ". Must be 'parallel' or 'sequential'");
  }
  OPERATION_MODE_CVAR.set(context, std::string(mode));
}

std::optional<std::string> BaseLangGraphAgent::tool_parent_step_id(const std::string& thread_id,
                                                                   const std::string& tool_call_id) const {
  return step_book_.tool_parent_step(thread_id, tool_call_id);
}

// ---- registration ----

void BaseLangGraphAgent::register_a2a_agents(const std::vector<a2a::AgentCard>& agent_cards) {
  ordo_core::TracedCall span(graph_agent_operations().register_a2a_agents);
  tool_set_.register_a2a_agents(agent_cards);
}

void BaseLangGraphAgent::register_delegation_agents(const std::vector<std::shared_ptr<BaseAgent>>& agents) {
  ordo_core::TracedCall span(graph_agent_operations().register_delegation_agents);
  tool_set_.register_delegation_agents(agents);
}

void BaseLangGraphAgent::update_regular_tools(ToolList new_tools, std::optional<bool> rebuild_graph) {
  ordo_core::TracedCall span(graph_agent_operations().update_regular_tools);
  tool_set_.update_regular_tools(std::move(new_tools), rebuild_graph);
}

void BaseLangGraphAgent::add_mcp_server(const McpConfig& mcp_config) {
  ordo_core::TracedCall span(graph_agent_operations().add_mcp_server);
  tool_set_.add_mcp_server(mcp_config);
}

std::shared_ptr<LangchainMCPClient> BaseLangGraphAgent::_create_mcp_client() const {
  return std::make_shared<LangchainMCPClient>(tool_set_.mcp_config());
}

aio::awaitable<void> BaseLangGraphAgent::_register_mcp_tools() {
  if (!tool_set_.has_mcp_servers()) co_return;
  std::shared_ptr<LangchainMCPClient> client = _create_mcp_client();
  co_await tool_set_.register_mcp_tools(std::move(client));
}

// ---- the A2A stream ----

aio::AsyncGenerator<A2AStreamRecord> BaseLangGraphAgent::arun_a2a_stream(std::string query, RunArgs args,
                                                                         std::shared_ptr<aio::Context> context) {
  if (!context) context = aio::Context::child_of(args.context);
  return aio::AsyncGenerator<A2AStreamRecord>(
      [this, query = std::move(query), args = std::move(args), context](aio::Yield<A2AStreamRecord> yield) {
        return A2AStreamRun::stream(*this, query, args, context, std::move(yield));
      });
}

// ---- events ----

A2AEvent BaseLangGraphAgent::_create_a2a_event(aio::Context* context, EventTypeField event_type, std::string content,
                                               A2AEventFields fields) const {
  return event_factory_.create(context, std::move(event_type), std::move(content), std::move(fields));
}

void BaseLangGraphAgent::_create_tool_streaming_event(aio::Context* context, const json::object& chunk,
                                                      const graph::StreamWriter& writer,
                                                      const std::string& tool_name) const {
  event_factory_.write_tool_streaming_event(context, chunk, writer, tool_name);
}

void BaseLangGraphAgent::_create_tool_streaming_event(aio::Context* context, const A2AEvent& chunk,
                                                      const graph::StreamWriter& writer,
                                                      const std::string& tool_name) const {
  (void)tool_name;  // a typed record always carries its content
  event_factory_.write_tool_streaming_event(context, chunk, writer);
}

// ---- hooks a subclass must supply ----

graph::CompiledStateGraph BaseLangGraphAgent::define_graph(graph::StateGraph&) {
  throw common::NotImplementedError(agent_prefix(name) + "Subclasses must implement define_graph method");
}

graph::State BaseLangGraphAgent::_prepare_graph_input(const std::string&, const RunArgs&) {
  throw common::NotImplementedError(agent_prefix(name) + "Subclasses must implement _prepare_graph_input method");
}

graph::Value BaseLangGraphAgent::_format_graph_output(const graph::State&) {
  throw common::NotImplementedError(agent_prefix(name) + "Subclasses must implement _format_graph_output method");
}

}  // namespace tarn_agents
