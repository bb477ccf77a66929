// Construction of the ReAct agent, its state, its graph and routing rule, the
// graph input and output, and the thread id of a run.

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/agent/react/react_agent_operations.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent_detail.hpp"
#include "tarn_agents/utils/reference_helper.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;
using react_detail::agent_prefix;
using react_detail::logger;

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

// Python's text form of a value's type, "<class 'int'>".
std::string type_text(const json::value& value) { return "<class '" + common::py_type_name(value) + "'>"; }

// A configuration that sets nothing at all counts as no configuration; one
// with any entry, even without "configurable", is a real one.
bool sets_nothing(const chat::RunConfig& config) {
  return config.configurable.empty() && config.metadata.empty() && config.objects.empty() && !config.stream_writer &&
         !config.callbacks && !config.context && !config.recursion_limit;
}

// Whether a node's configuration carries anything its caller set. The run's
// live hooks (stream writer, callback sink, context) are left out: the graph
// engine and the tool node install those themselves, so inside a node they
// say nothing of the caller's configuration.
bool sets_any_setting(const chat::RunConfig& config) {
  return !config.configurable.empty() || !config.metadata.empty() || !config.objects.empty() ||
         config.recursion_limit.has_value();
}

// The warning of a lookup made without a configuration.
void warn_no_config(const std::string& agent_name, const std::string& thread_id) {
  logger().warning(agent_prefix(agent_name) + "No config provided, generated new thread_id: " + thread_id);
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
  return [this, end_node = std::move(end_node)](const graph::State& state) -> std::string {
    const auto* messages = state.get_if<chat::Messages>("messages");
    if (!messages || messages->empty()) return end_node;
    const chat::MessagePtr& last = messages->back();
    if (const bool* last_step = state.get_if<bool>("is_last_step"); last_step && *last_step) {
      logger().debug(agent_prefix(name) + "Reached last step, ending execution");
      return end_node;
    }
    if (last && last->is_ai() && !last->tool_calls.empty()) return "tools";
    return end_node;
  };
}

graph::NodeFn LangGraphReactAgent::_create_agent_node() {
  return [this](const graph::State& state, const chat::RunConfig& config) { return _agent_node(state, config); };
}

graph::NodeFn LangGraphReactAgent::_create_tool_node_logic() {
  return [this](const graph::State& state, const chat::RunConfig& config) { return _tool_node(state, config); };
}

aio::awaitable<graph::State> LangGraphReactAgent::_tool_node(const graph::State& state,
                                                             const chat::RunConfig& config) {
  return tool_node_(state, config);
}

ReactToolNode LangGraphReactAgent::make_tool_node() {
  auto tools = [this] { return current_resolved_tools(); };
  auto run_call = [this](std::shared_ptr<const ToolMap> tool_map, chat::ToolCall tool_call, chat::RunConfig config,
                         graph::State state, std::shared_ptr<const json::array> pending_artifacts) {
    return _run_single_tool_call(std::move(tool_map), std::move(tool_call), std::move(config), std::move(state),
                                 std::move(pending_artifacts));
  };
  return ReactToolNode(std::move(tools), std::move(run_call));
}

// ---- graph input and output ----

graph::State LangGraphReactAgent::_prepare_graph_input(const std::string& input_data, const RunArgs& kwargs) {
  return _prepare_graph_input(json::value(input_data), kwargs);
}

graph::State LangGraphReactAgent::_prepare_graph_input(const json::value& input_data, const RunArgs& kwargs) {
  json::value query;
  if (input_data.is_string()) {
    query = input_data;
  } else if (const auto* map = input_data.if_object(); map && map->contains("query")) {
    query = map->at("query");
  } else {
    throw common::TypeError("Unsupported input type for LangGraphReactAgent: " + type_text(input_data));
  }

  chat::Messages messages;
  if (kwargs.messages && !kwargs.messages->empty()) messages = *kwargs.messages;
  messages.push_back(chat::make_human_message(std::move(query)));

  graph::Value emitter = kwargs.event_emitter ? graph::Value(kwargs.event_emitter) : graph::Value();
  graph::Value manager = tool_output_manager ? graph::Value(tool_output_manager) : graph::Value();
  graph::State input;
  input.set("messages", std::move(messages));
  input.set("event_emitter", std::move(emitter));
  input.set("artifacts", json::array());
  input.set("metadata", _extract_metadata_from_kwargs(kwargs));
  input.set(TOOL_OUTPUT_MANAGER_KEY, std::move(manager));
  return input;
}

graph::Value LangGraphReactAgent::_format_graph_output(const graph::State& final_state_result) {
  return graph::Value(_extract_output_from_final_state(final_state_result));
}

// ---- thread id ----

std::string LangGraphReactAgent::_extract_thread_id_from_config(const chat::RunConfig* config) const {
  if (!config || sets_nothing(*config)) {
    std::string thread_id = common::uuid4();
    warn_no_config(name, thread_id);
    return thread_id;
  }
  const std::string key = thread_id_key.empty() ? "thread_id" : thread_id_key;
  const json::value* value = config->configurable.if_contains(key);
  if (!value) throw common::KeyError("'" + key + "'");
  return common::py_str(*value);
}

std::string LangGraphReactAgent::_thread_id_for_run(const chat::RunConfig& config, const graph::State& state) const {
  if (sets_any_setting(config)) return _extract_thread_id_from_config(&config);
  // Run without a configuration: every lookup of this run must still find
  // the same thread. The first message's id, given when the input was
  // written, stays the same for the whole run.
  if (const auto* messages = state.get_if<chat::Messages>("messages");
      messages && !messages->empty() && messages->front() && messages->front()->id) {
    const std::string& thread_id = *messages->front()->id;
    warn_no_config(name, thread_id);
    return thread_id;
  }
  return _extract_thread_id_from_config(nullptr);
}

std::shared_ptr<ToolOutputManager> LangGraphReactAgent::active_tool_output_manager(const graph::State& state) const {
  if (!tool_output_manager) return nullptr;
  const auto* held = state.get_if<std::shared_ptr<ToolOutputManager>>(TOOL_OUTPUT_MANAGER_KEY);
  return held ? *held : nullptr;
}

}  // namespace tarn_agents
