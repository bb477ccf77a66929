#pragma once
// LangGraphReactAgent: the reason-and-act graph agent. Its graph alternates
// an agent node ("agent"), which calls the model with the instruction, the
// conversation and a summary of stored tool outputs, and a tool node
// ("tools"), which runs every tool call of the model's answer concurrently
// and folds their results, in the order they finish, into one state update;
// the loop ends when the model answers without tool calls or on the last
// step the run allows.
//
//   auto agent = std::make_shared<LangGraphReactAgent>(
//       "assistant", "You answer questions.",
//       LangGraphReactAgentOptions{.model = "openai/gpt-4o-mini", .tools = ToolList{search, fetch}});
//   auto result = agent->run("What is new?");
//
// LangGraphAgent and LangChainAgent are the same agent under class names of
// their own (executors and instrumentation choose by class name).
//
// The operations named with a leading "_" are the graph's and its
// subclasses' (protected); their logic lives in the collaborators the agent
// exposes (agent_node, tool_node, tool_run_configs, thread_ids), in the
// ToolCallRunner each tool-node visit makes, and in react_graph_io.hpp.

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent_tool_config.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent_tool_output.hpp"
#include "tarn_agents/agent/react/react_agent_node.hpp"
#include "tarn_agents/agent/react/react_graph_io.hpp"
#include "tarn_agents/agent/react/react_tool_node.hpp"
#include "tarn_agents/agent/react/tool_call_runner.hpp"
#include "tarn_agents/agent/react/thread_id_lookup.hpp"
#include "tarn_agents/agent/react/tool_run_configs.hpp"

#include "tarn_agents/types/reference_item.hpp"
#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/graph.hpp"

#include <boost/json/value.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tarn_agents {

inline constexpr std::string_view DEFAULT_INSTRUCTION =
    "You are a helpful assistant. Use the available tools to help answer questions.";
// Names of the tool protocol's optional members, as logs and documents call them.
inline constexpr std::string_view TOOL_RUN_STREAMING_METHOD = "arun_streaming";
inline constexpr std::string_view SAVE_OUTPUT_HISTORY = "save_output_history";
inline constexpr std::string_view FORMAT_AGENT_REFERENCE = "_format_agent_reference";

// The state the agent's graph runs over, in this order: "messages"
// (chat::Messages, add_messages), "is_last_step" and "remaining_steps"
// (managed), "event_emitter" (shared_ptr<tarn_core::EventEmitter> or none),
// "artifacts" (JSON list of artifact payloads), "references" (References,
// appended), "metadata" (JSON map), "tool_output_manager"
// (shared_ptr<ToolOutputManager> or none) and "total_usage" (JSON usage map,
// summed).
graph::Schema ReactAgentState();

struct LangGraphReactAgentOptions {
  ModelArg model{};                 // an invoker, a model identifier or a chat model
  std::optional<ToolList> tools{};  // the regular tools
  // Sub-agents, each offered to the model as one delegation tool.
  std::vector<std::shared_ptr<BaseAgent>> agents{};
  std::optional<std::string> description{};
  std::string thread_id_key = "thread_id";
  std::shared_ptr<tarn_core::EventEmitter> event_emitter{};
  // Kept on the agent and put into every graph input; none turns tool-output
  // management off for this agent. One manager may serve several agents.
  std::shared_ptr<ToolOutputManager> tool_output_manager{};
  // The graph state; ReactAgentState() when absent.
  std::optional<graph::Schema> state_schema{};
  std::shared_ptr<graph::Checkpointer> checkpointer{};
  ConfigArg config{};
  std::optional<boost::json::object> tool_configs{};  // per-tool defaults
  boost::json::object kwargs{};                       // further settings (memory, ...)
};

class LangGraphReactAgent : public BaseLangGraphAgent {
 public:
  LangGraphReactAgent(std::string name, std::string instruction = std::string(DEFAULT_INSTRUCTION),
                      LangGraphReactAgentOptions options = {});

  // BaseLangGraphAgent's members with this class's `define_graph`; its two
  // aliases add none.
  static const ordo_core::ClassMembers& class_members();

  // The manager given at construction, or none.
  std::shared_ptr<ToolOutputManager> tool_output_manager;

  graph::CompiledStateGraph define_graph(graph::StateGraph& graph_builder) override;

  // ---- collaborators ----

  // How the nodes and tools of a run find its conversation thread.
  ThreadIdLookup thread_ids() const { return ThreadIdLookup(thread_id_key, name); }
  // The graph's "agent" node.
  const ReactAgentNode& agent_node() const noexcept { return agent_node_; }
  // The graph's "tools" node.
  const ReactToolNode& tool_node() const noexcept { return tool_node_; }
  // The run configuration of each tool call.
  const ToolRunConfigs& tool_run_configs() const noexcept { return tool_run_configs_; }

 protected:
  // ---- graph ----

  // The routing function (see react_should_continue).
  graph::Router _create_should_continue_logic(std::string end_node) const;
  graph::NodeFn _create_agent_node();
  graph::NodeFn _create_tool_node_logic();

  // ---- graph input and output ----

  graph::State _prepare_graph_input(const std::string& input_data, const RunArgs& kwargs) override;
  // See react_graph_input.
  graph::State _prepare_graph_input(const boost::json::value& input_data, const RunArgs& kwargs);
  graph::Value _format_graph_output(const graph::State& final_state_result) override;

  // See ThreadIdLookup.
  std::string _extract_thread_id_from_config(const chat::RunConfig* config) const;

  // ---- agent node (see ReactAgentNode) ----

  aio::awaitable<graph::State> _handle_lm_invoker_call(const chat::Messages& current_messages,
                                                       const graph::State& state, const chat::RunConfig& config);
  aio::awaitable<graph::State> _handle_langchain_model_call(const chat::Messages& current_messages,
                                                            const graph::State& state, const chat::RunConfig& config);
  std::string _build_tool_output_aware_instruction(const std::string& base_instruction, const graph::State& state,
                                                   const chat::RunConfig& config) const;

  // ---- single tool call (see ToolCallRunner: each runs over a runner made
  // for the state and configuration as the tool node makes one) ----

  using ToolMap = ReactToolNode::ToolMap;

  // The caller holds the map, the call, the state and the artifacts until
  // it ends.
  aio::awaitable<ToolCallResult> _run_single_tool_call(const ToolMap& tool_map, const chat::ToolCall& tool_call,
                                                       chat::RunConfig config, const graph::State& state,
                                                       const boost::json::array& pending_artifacts);
  // Never raises but for a cancellation: failures become the output text.
  // The caller holds the call, its id, its configuration (which is taken
  // from) and the state until it ends.
  aio::awaitable<ManagedToolOutcome> _execute_tool_with_management(chat::ToolPtr tool, const chat::ToolCall& tool_call,
                                                                   const std::string& tool_call_id,
                                                                   chat::RunConfig& config, const graph::State& state);
  // ToolReferenceError for a reference that is malformed or names nothing
  // stored in the run's thread.
  boost::json::object _resolve_tool_arguments(const chat::ToolCall& tool_call, const graph::State& state,
                                              const chat::RunConfig& config) const;
  void _handle_automatic_tool_storage(const ToolStorageParams& params, const chat::RunConfig& config) const;
  References _extract_references_from_tool(chat::BaseTool& tool, const chat::ToolOutput& tool_output) const;
  // See storable_tool_output.
  static boost::json::value _extract_storable_data(const chat::ToolOutput& tool_output);

  // ---- streaming tools ----

  aio::awaitable<StreamingToolOutcome> _execute_tool_with_streaming(chat::ToolPtr tool, chat::ToolCall tool_call,
                                                                    chat::RunConfig tool_config);
  void _emit_tool_error_event(aio::Context* context, const graph::StreamWriter& writer, const std::string& tool_name,
                              const std::string& error_msg) const;

  // ---- tool run configuration (see ToolRunConfigs) ----

  chat::RunConfig _create_enhanced_tool_config(const chat::RunConfig& config, const graph::State& state,
                                               const std::string& tool_name, const std::string& tool_call_id) const;
  chat::RunConfig _create_tool_config(const chat::RunConfig& base_config, const graph::State& state,
                                      const std::string& tool_name = {}) const;
  boost::json::object _resolve_tool_metadata(const std::string& tool_name, const graph::Value* metadata) const;
  void _apply_agent_defaults(boost::json::object& effective_metadata, const std::string& tool_name) const;
  void _apply_global_metadata(boost::json::object& effective_metadata, const graph::Value* metadata) const;
  void _apply_per_tool_metadata(boost::json::object& effective_metadata, const std::string& tool_name,
                                const graph::Value* metadata) const;
  boost::json::object _sanitize_tool_names_map(const boost::json::object& tools_map) const;

  // Subclasses with a class name of their own construct through this and end
  // their constructor with `_finish_react_construction()`, so that the
  // construction steps that read the class name see theirs.
  struct DeferConstruction {};
  LangGraphReactAgent(DeferConstruction, std::string name, std::string instruction,
                      LangGraphReactAgentOptions options);
  // Compiles the graph (through the base) and registers the sub-agents.
  void _finish_react_construction();

 private:
  // A runner for one call made outside the tool node, with `tools`.
  ToolCallRunner call_runner(const graph::State& state, const chat::RunConfig& config,
                             std::shared_ptr<const ToolMap> tools = nullptr) const;

  std::vector<std::shared_ptr<BaseAgent>> pending_agents_;
  ReactAgentNode agent_node_{*this};
  ToolRunConfigs tool_run_configs_{*this};
  ReactToolNode tool_node_{{tool_set(), tool_output_manager, tool_run_configs_, name, thread_id_key}};
};

// Alias for LangGraphReactAgent.
class LangGraphAgent : public LangGraphReactAgent {
 public:
  LangGraphAgent(std::string name, std::string instruction = std::string(DEFAULT_INSTRUCTION),
                 LangGraphReactAgentOptions options = {});
};

// Alias for LangGraphReactAgent.
class LangChainAgent : public LangGraphReactAgent {
 public:
  LangChainAgent(std::string name, std::string instruction = std::string(DEFAULT_INSTRUCTION),
                 LangGraphReactAgentOptions options = {});
};

}  // namespace tarn_agents
