#pragma once
// BaseLangGraphAgent: the base of the agents that run a state graph. It
// turns an agent definition (name, instruction, model, tools, sub-agents,
// remote agents, MCP servers, memory settings, per-tool defaults) into a
// compiled graph whose structure a subclass supplies, keeps that graph
// current as tools are added, and runs it three ways: to one answer (`run`,
// `arun`), as text (`arun_stream`) and as the stream of event records
// (`arun_a2a_stream`) that A2A executors, delegation tools and applications
// consume.
//
// A concrete subclass supplies three hooks and ends its constructor with
// `_finish_construction()`: the construction steps that need the subclass
// (its class name in the derived memory scope, its define_graph) cannot run
// in the base constructor, where the object is not yet the subclass:
//
//   class MyAgent : public BaseLangGraphAgent {
//    public:
//     MyAgent(std::string name, std::string instruction, BaseLangGraphAgentOptions options)
//         : BaseLangGraphAgent(std::move(name), std::move(instruction), std::move(options)) {
//       _finish_construction();
//     }
//    protected:
//     graph::CompiledStateGraph define_graph(graph::StateGraph& builder) override;  // nodes, edges, compile
//     graph::State _prepare_graph_input(const std::string& query, const RunArgs& args) override;
//     graph::Value _format_graph_output(const graph::State& final_state) override;
//   };
//
// Everything the graph state holds is read by key: "messages" (chat::Messages,
// appended to by the nodes), and, when the subclass's state has them,
// "artifacts" (a JSON list of artifact payloads), "references" (References),
// "metadata" (a JSON map: the run's event metadata) and "total_usage" (a JSON
// usage map).
//
// The work is done by collaborators the agent owns (this folder): the tool
// set (tool lists and the compiled graph), the agent memory, the step book
// and step linker (per-thread step links), the event factory and translator,
// and one A2AStreamRun per `arun_a2a_stream` call. An agent must outlive the
// streams it hands out.

#include "tarn_agents/agent/base_agent.hpp"
#include "tarn_agents/agent/graph/agent_memory.hpp"
#include "tarn_agents/agent/graph/event_factory.hpp"
#include "tarn_agents/agent/graph/event_translator.hpp"
#include "tarn_agents/agent/graph/graph_agent_sub_agent.hpp"
#include "tarn_agents/agent/graph/graph_tool_set.hpp"
#include "tarn_agents/agent/graph/step_book.hpp"
#include "tarn_agents/agent/graph/step_linker.hpp"

#include "tarn_agents/types/a2a_stream_record.hpp"

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/graph.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents {

class A2AToolManager;
class DelegationToolManager;
class LangchainMCPClient;
namespace tarn_core {
class EventEmitter;
}

struct BaseLangGraphAgentOptions {
  std::optional<std::string> description{};  // the instruction when absent or empty
  ModelArg model{};                           // an invoker, a model identifier or a chat model
  std::optional<ToolList> tools{};            // the regular tools
  // The graph state's channels; none selects the default state, one
  // "messages" channel merged with graph::add_messages.
  std::optional<graph::Schema> state_schema{};
  // Where a run's "configurable" options carry the conversation thread id.
  std::string thread_id_key = "thread_id";
  std::shared_ptr<tarn_core::EventEmitter> event_emitter{};  // kept for the subclass
  std::shared_ptr<graph::Checkpointer> checkpointer{};       // the subclass compiles with it
  ConfigArg config{};
  std::optional<boost::json::object> tool_configs{};  // tool name -> default configuration
  // Further keyword arguments, passed on to the base agent. Read here:
  // "memory_backend" (a backend name; memory is off when absent, null or
  // empty), "agent_id" (the memory scope, in its text form), "memory_namespace",
  // "memory_retrieval_limit" and "memory_max_chars" (integers, or texts of
  // integers). "name", "instruction", "description", "model" and "tools"
  // are refused with a TypeError: they are given above.
  boost::json::object kwargs{};
};

class BaseLangGraphAgent : public BaseAgent {
 public:
  BaseLangGraphAgent(std::string name, std::string instruction, BaseLangGraphAgentOptions options = {});

  // BaseAgent's members with the operations this class defines over them.
  static const ordo_core::ClassMembers& class_members();

  // The step-linking mode of `context` for every graph agent whose streams
  // run in it (or in contexts made from it afterwards): "parallel" (the
  // default) or "sequential". Any other value is a ValueError
  // "Invalid operation mode: {mode}. Must be 'parallel' or 'sequential'".
  void set_operation_mode(std::string_view mode, aio::Context& context) const;

  // ---- capability registration; each change rebuilds the graph ----

  // One A2A tool per card; replaces the tools of the previous registration.
  // None or an empty list only logs.
  void register_a2a_agents(const std::vector<a2a::AgentCard>& agent_cards) override;
  // One delegation tool per agent; replaces the previous registration's.
  void register_delegation_agents(const std::vector<std::shared_ptr<BaseAgent>>& agents);
  // Replaces the regular tools; the graph is rebuilt unless `rebuild_graph`
  // is false.
  void update_regular_tools(ToolList new_tools, std::optional<bool> rebuild_graph = std::nullopt);
  // Validates and merges the servers (see BaseAgent), then rebuilds; the
  // servers' tools are fetched at the start of every run.
  void add_mcp_server(const McpConfig& mcp_config) override;

  // ---- runs ----

  // `arun` on a new event loop. Refused inside a loop the library runs.
  // Every RuntimeError becomes "Agent '{name}': Error in sync 'run'.
  // Original: {error}".
  AgentRunResult run(std::string query, RunArgs args = {}) override;
  // {"output": the subclass's formatting of the final state, "full_final_state": the final state}.
  // A missing thread id is written into the caller's `configurable` map.
  aio::awaitable<AgentRunResult> arun(std::string query, RunArgs args = {}) override;
  // Text pieces (and value records) of the language-model invoker's stream,
  // or the chat model's text and {"tool_output": ...} per finished tool; a
  // failure while streaming ends it with {"error": "Streaming failed: ..."}.
  aio::AsyncGenerator<AgentStreamChunk> arun_stream(std::string query, RunArgs args = {}) override;
  // The run as event records. `context` is the caller's execution context
  // (its operation mode applies; tasks of the run see the stream's thread
  // id); a child of `args.context` when null.
  aio::AsyncGenerator<A2AStreamRecord> arun_a2a_stream(std::string query, RunArgs args = {},
                                                       std::shared_ptr<aio::Context> context = nullptr);

  // ---- state read by the subclass, the tool node and the delegation tools ----

  // The parent step id of a tool call announced on `thread_id` (the step id
  // of the tool-call event that announced it), while the thread's stream runs.
  std::optional<std::string> tool_parent_step_id(const std::string& thread_id, const std::string& tool_call_id) const;
  // Delegation streams a graph agent's records and reads its thread id
  // under `thread_id_key`.
  using BaseAgent::streaming_sub_agent;
  StreamingSubAgent* streaming_sub_agent() noexcept override { return &sub_agent_; }
  // The per-thread step links the agent's streams record.
  StepBook& step_book() noexcept { return step_book_; }
  const StepBook& step_book() const noexcept { return step_book_; }
  // The tool lists (`regular_tools`, `mcp_tools`, `resolved_tools`) and the
  // compiled graph.
  GraphToolSet& tool_set() noexcept { return tool_set_; }
  const GraphToolSet& tool_set() const noexcept { return tool_set_; }
  // Conversation memory: off unless a backend was named.
  const AgentMemory& agent_memory() const noexcept { return memory_; }
  // The graph and the tools runs use now; safe while registrations rebuild.
  graph::CompiledStateGraph current_graph() const { return tool_set_.current_graph(); }
  ToolList current_resolved_tools() const { return tool_set_.current_resolved_tools(); }
  std::shared_ptr<const ToolList> resolved_tools_snapshot() const { return tool_set_.resolved_tools_snapshot(); }

  std::optional<graph::Schema> state_schema;
  std::string thread_id_key;
  std::shared_ptr<tarn_core::EventEmitter> event_emitter;
  std::shared_ptr<graph::Checkpointer> checkpointer;

  std::shared_ptr<A2AToolManager> a2a_tool_manager;
  std::shared_ptr<DelegationToolManager> delegation_tool_manager;

 protected:
  // ---- subclass contract ----

  // The rest of the construction, in this order: memory settings and adapter,
  // the two tool managers, tool resolution, the first graph build. A
  // concrete subclass calls it once, as the last step of its constructor;
  // a failure (a bad memory setting, the memory factory's error, the
  // RuntimeError of a failed build) fails that constructor.
  void _finish_construction();

  // Adds nodes and edges to `graph_builder` (over `state_schema`, or the
  // default state), compiles it (with `checkpointer`) and returns it. Sees
  // the resolved tools with their final names.
  virtual graph::CompiledStateGraph define_graph(graph::StateGraph& graph_builder) = 0;
  // The graph's initial state for `input_data` (the query after the memory
  // prefix) and the run's keyword arguments.
  virtual graph::State _prepare_graph_input(const std::string& input_data, const RunArgs& kwargs) = 0;
  // The run's "output" for a final state.
  virtual graph::Value _format_graph_output(const graph::State& final_state_result) = 0;
  // A new client for the agent's MCP servers.
  virtual std::shared_ptr<LangchainMCPClient> _create_mcp_client() const;

  // Event records (see EventFactory). `context` is the execution context of
  // the caller (a node's or tool's `config.context`, a stream's own); null
  // means none: step ids are then random.
  A2AEvent _create_a2a_event(aio::Context* context, EventTypeField event_type, std::string content,
                             A2AEventFields fields = {}) const;
  // Writes a TOOL_CALL or TOOL_RESULT chunk of a streaming tool to `writer`
  // as an event record; other chunks write nothing.
  void _create_tool_streaming_event(aio::Context* context, const boost::json::object& chunk,
                                    const graph::StreamWriter& writer, const std::string& tool_name) const;
  void _create_tool_streaming_event(aio::Context* context, const A2AEvent& chunk, const graph::StreamWriter& writer,
                                    const std::string& tool_name) const;

  // The run's "metadata" keyword (null when given as null), or an empty map
  // when absent.
  boost::json::value _extract_metadata_from_kwargs(const RunArgs& kwargs) const;
  // The answer of a final state (see final_state_output.hpp).
  boost::json::value _extract_output_from_final_state(const graph::Value& final_state_result) const;
  boost::json::value _extract_output_from_final_state(const graph::State& final_state_result) const;

  // Fetches the MCP servers' tools and adds those whose sanitised names are
  // new; nothing without servers.
  aio::awaitable<void> _register_mcp_tools();
  // The graph configuration: the caller's "configurable" map (with a new
  // thread id written into it when absent) and the execution context.
  chat::RunConfig _create_graph_config(const RunArgs& kwargs) const;

 private:
  friend class A2AStreamRun;
  friend class GraphToolSet;

  static BaseAgentOptions base_options(const BaseLangGraphAgentOptions& options);

  aio::awaitable<AgentRunResult> _arun(std::string query, RunArgs kwargs);

  // ---- text streaming ----
  aio::awaitable<void> text_stream_entry(std::string query, RunArgs kwargs, aio::Yield<AgentStreamChunk> deliver);
  aio::awaitable<void> _stream_with_lm_invoker(std::string query, RunArgs kwargs,
                                               aio::Yield<AgentStreamChunk> deliver);
  std::optional<AgentStreamChunk> _process_langgraph_event(const graph::StreamEvent& event) const;
  aio::awaitable<void> _stream_with_langgraph(std::string query, RunArgs kwargs,
                                              aio::Yield<AgentStreamChunk> deliver);

  // The further keyword arguments, kept for _finish_construction.
  boost::json::object construction_kwargs_;
  bool construction_finished_ = false;
  GraphAgentSubAgent sub_agent_{*this};
  StepBook step_book_;
  StepLinker step_linker_{step_book_};
  EventFactory event_factory_{name};
  EventTranslator event_translator_{event_factory_, step_linker_};
  AgentMemory memory_;
  GraphToolSet tool_set_{*this};
};

}  // namespace tarn_agents
