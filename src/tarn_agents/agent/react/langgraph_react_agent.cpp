// Construction of the ReAct agent, its state, its graph and routing rule, the
// graph input and output, and the thread id of a run.

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/agent/react/detail/react_agent_operations.hpp"

#include "tarn_agents/utils/reference_helper.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;
namespace {

BaseLangGraphAgentOptions react_base_options(LangGraphReactAgentOptions& options) {
  BaseLangGraphAgentOptions base;
  base.description = std::move(options.description);
  base.model = std::move(options.model);
  base.tools = std::move(options.tools);
  base.state_schema = options.state_schema ? std::move(options.state_schema) : std::optional(ReactAgentState());
  base.thread_id_key = std::move(options.thread_id_key);
  base.event_emitter = std::move(options.event_emitter);
  base.checkpointer = std::move(options.checkpointer);
  base.config = std::move(options.config);
  base.tool_configs = std::move(options.tool_configs);
  base.kwargs = std::move(options.kwargs);
  return base;
}

}  // namespace

graph::Schema ReactAgentState() {
  graph::Schema schema;
  schema.channel("messages", graph::add_messages)
      .managed("is_last_step", graph::Managed::is_last_step)
      .managed("remaining_steps", graph::Managed::remaining_steps)
      .channel("event_emitter")
      .channel("artifacts")
      .channel("references", reduce_references)
      .channel("metadata")
      .channel(std::string(TOOL_OUTPUT_MANAGER_KEY))
      .channel(std::string(TOTAL_USAGE_KEY), reduce_total_usage);
  return schema;
}

LangGraphReactAgent::LangGraphReactAgent(std::string name, std::string instruction,
                                         LangGraphReactAgentOptions options)
    : LangGraphReactAgent(DeferConstruction{}, std::move(name), std::move(instruction), std::move(options)) {
  _finish_react_construction();
}

LangGraphReactAgent::LangGraphReactAgent(DeferConstruction, std::string name, std::string instruction,
                                         LangGraphReactAgentOptions options)
    : BaseLangGraphAgent(std::move(name), std::move(instruction), react_base_options(options)),
      tool_output_manager(std::move(options.tool_output_manager)),
      pending_agents_(std::move(options.agents)) {}

void LangGraphReactAgent::_finish_react_construction() {
  _finish_construction();
  std::vector<std::shared_ptr<BaseAgent>> agents = std::move(pending_agents_);
  pending_agents_.clear();
  if (!agents.empty()) register_delegation_agents(agents);
}

LangGraphAgent::LangGraphAgent(std::string name, std::string instruction, LangGraphReactAgentOptions options)
    : LangGraphReactAgent(DeferConstruction{}, std::move(name), std::move(instruction), std::move(options)) {
  _finish_react_construction();
}

LangChainAgent::LangChainAgent(std::string name, std::string instruction, LangGraphReactAgentOptions options)
    : LangGraphReactAgent(DeferConstruction{}, std::move(name), std::move(instruction), std::move(options)) {
  _finish_react_construction();
}

// ---- graph ----

graph::CompiledStateGraph LangGraphReactAgent::define_graph(graph::StateGraph& graph_builder) {
  ordo_core::TracedCall span(react_agent_operations().define_graph);
  graph::NodeFn agent_node = _create_agent_node();
  graph::NodeFn tool_node = _create_tool_node_logic();
  graph::Router should_continue = _create_should_continue_logic(graph::END);

  graph_builder.add_node("agent", std::move(agent_node));
  if (!current_resolved_tools().empty()) {
    graph_builder.add_node("tools", std::move(tool_node));
    graph_builder.add_conditional_edges("agent", std::move(should_continue),
                                        {{"tools", "tools"}, {graph::END, graph::END}});
    graph_builder.add_edge("tools", "agent");
  } else {
    // Without tools the model answers once.
    graph_builder.add_edge("agent", graph::END);
  }
  graph_builder.set_entry_point("agent");
  return graph_builder.compile(checkpointer);
}

graph::Router LangGraphReactAgent::_create_should_continue_logic(std::string end_node) const {
  return react_should_continue(std::move(end_node), name);
}

graph::NodeFn LangGraphReactAgent::_create_agent_node() {
  return [this](const graph::State& state, const chat::RunConfig& config) { return agent_node_(state, config); };
}

graph::NodeFn LangGraphReactAgent::_create_tool_node_logic() {
  return [this](const graph::State& state, const chat::RunConfig& config) { return tool_node_(state, config); };
}

// ---- graph input and output ----

graph::State LangGraphReactAgent::_prepare_graph_input(const std::string& input_data, const RunArgs& kwargs) {
  return _prepare_graph_input(json::value(input_data), kwargs);
}

graph::State LangGraphReactAgent::_prepare_graph_input(const json::value& input_data, const RunArgs& kwargs) {
  return react_graph_input(input_data, kwargs, tool_output_manager);
}

graph::Value LangGraphReactAgent::_format_graph_output(const graph::State& final_state_result) {
  return graph::Value(_extract_output_from_final_state(final_state_result));
}

// ---- thread id ----

std::string LangGraphReactAgent::_extract_thread_id_from_config(const chat::RunConfig* config) const {
  return thread_ids().from_config(config);
}

// ---- agent node ----

aio::awaitable<graph::State> LangGraphReactAgent::_handle_lm_invoker_call(const chat::Messages& current_messages,
                                                                          const graph::State& state,
                                                                          const chat::RunConfig& config) {
  return agent_node_.handle_lm_invoker_call(current_messages, state, config);
}

aio::awaitable<graph::State> LangGraphReactAgent::_handle_langchain_model_call(const chat::Messages& current_messages,
                                                                               const graph::State& state,
                                                                               const chat::RunConfig& config) {
  return agent_node_.handle_langchain_model_call(current_messages, state, config);
}

std::string LangGraphReactAgent::_build_tool_output_aware_instruction(const std::string& base_instruction,
                                                                      const graph::State& state,
                                                                      const chat::RunConfig& config) const {
  return agent_node_.build_tool_output_aware_instruction(base_instruction, state, config);
}

// ---- tool run configuration ----

chat::RunConfig LangGraphReactAgent::_create_enhanced_tool_config(const chat::RunConfig& config,
                                                                  const graph::State& state,
                                                                  const std::string& tool_name,
                                                                  const std::string& tool_call_id) const {
  return tool_run_configs_.create_enhanced_tool_config(config, state, tool_name, tool_call_id);
}

chat::RunConfig LangGraphReactAgent::_create_tool_config(const chat::RunConfig& base_config,
                                                         const graph::State& state,
                                                         const std::string& tool_name) const {
  return tool_run_configs_.create_tool_config(base_config, state, tool_name);
}

json::object LangGraphReactAgent::_resolve_tool_metadata(const std::string& tool_name,
                                                         const graph::Value* metadata) const {
  return tool_run_configs_.resolve_tool_metadata(tool_name, metadata);
}

void LangGraphReactAgent::_apply_agent_defaults(json::object& effective_metadata, const std::string& tool_name) const {
  tool_run_configs_.apply_agent_defaults(effective_metadata, tool_name);
}

void LangGraphReactAgent::_apply_global_metadata(json::object& effective_metadata,
                                                 const graph::Value* metadata) const {
  tool_run_configs_.apply_global_metadata(effective_metadata, metadata);
}

void LangGraphReactAgent::_apply_per_tool_metadata(json::object& effective_metadata, const std::string& tool_name,
                                                   const graph::Value* metadata) const {
  tool_run_configs_.apply_per_tool_metadata(effective_metadata, tool_name, metadata);
}

json::object LangGraphReactAgent::_sanitize_tool_names_map(const json::object& tools_map) const {
  return tool_run_configs_.sanitize_tool_names_map(tools_map);
}

}  // namespace tarn_agents
