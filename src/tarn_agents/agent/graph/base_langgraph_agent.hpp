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
// Registrations (and the MCP tools a run fetches) may rebuild the graph while
// other runs go on: nodes read the tools through current_resolved_tools() and
// a tool call's parent step through tool_parent_step_id().
//
// Per-stream state is carried in the stream's execution context (see
// graph_context_vars.hpp), which the caller may pass to
// `arun_a2a_stream`; the agent's own per-thread step bookkeeping is keyed by
// conversation thread id. An agent must outlive the streams it hands out.

#include "tarn_agents/agent/base_agent.hpp"
#include "tarn_agents/agent/graph/graph_agent_sub_agent.hpp"
#include "tarn_agents/agent/graph/step_book.hpp"
#include "tarn_agents/agent/graph_context_vars.hpp"
#include "tarn_agents/agent/stream_mode.hpp"

#include "tarn_agents/memory/base.hpp"
#include "tarn_agents/types/a2a_stream_record.hpp"
#include "tarn_agents/types/reference_item.hpp"
#include "tarn_agents/utils/langgraph/tool_managers/a2a_tool_manager.hpp"
#include "tarn_agents/utils/langgraph/tool_managers/delegation_tool_manager.hpp"

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/graph.hpp"
#include "tarn_agents/platform/tarn_core/event_emitter.hpp"

#include <boost/json.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarn_agents {

class LangchainMCPClient;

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

// The optional fields of an event record, named like the keyword arguments
// of `_create_a2a_event`.
struct A2AEventFields {
  std::optional<boost::json::object> metadata{};
  std::optional<boost::json::object> tool_info{};
  std::optional<boost::json::object> thinking_and_activity_info{};
  bool is_final = false;
  std::optional<boost::json::array> artifacts{};
  std::optional<References> references{};
  std::optional<boost::json::object> step_usage{};
  std::optional<boost::json::object> total_usage{};
};

// What a stream's thread set-up made: the thread id, the token that restores
// the execution context's thread id, and whether this set-up created the
// thread's step counter (only then does the clean-up remove it, so that a run
// nested under its parent's thread id leaves the parent's numbering alone).
struct ThreadContext {
  std::optional<std::string> thread_id;
  std::optional<aio::Token> token;
  bool created_step_counter = false;
};

// The state of one A2A stream, owned by that stream alone.
struct StreamingContext {
  std::string original_query;   // as passed to the stream; the user's text of both memory saves
  std::string augmented_query;  // after the memory prefix
  graph::State graph_input;
  chat::RunConfig config;  // the graph configuration; its context is the stream's execution context
  std::optional<std::string> memory_user_id;
  ThreadContext thread;  // current_thread_id and token

  bool final_event_yielded = false;
  boost::json::array pending_artifacts;
  std::set<std::string> seen_artifact_hashes;
  std::size_t processed_message_count = 0;
  // Whether the run's first state (its input) was seen: the messages it holds
  // are history, never translated into events.
  bool input_state_seen = false;
  graph::State final_state;
  std::optional<std::string> last_final_content;
  bool saved_memory = false;

  aio::Context& execution_context() const { return *config.context; }
};

// What one graph stream item gives.
struct StreamItemResult {
  std::vector<A2AStreamRecord> events_to_yield;
  bool is_final = false;
  std::size_t updated_message_count = 0;
};

class BaseLangGraphAgent : public BaseAgent {
 public:
  BaseLangGraphAgent(std::string name, std::string instruction, BaseLangGraphAgentOptions options = {});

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
  // id); a fresh one when null.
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
  // The graph and the tools runs use now; safe while registrations rebuild.
  graph::CompiledStateGraph current_graph() const;
  ToolList current_resolved_tools() const;

  std::optional<graph::Schema> state_schema;
  std::string thread_id_key;
  std::shared_ptr<tarn_core::EventEmitter> event_emitter;
  std::shared_ptr<graph::Checkpointer> checkpointer;

  // Conversation memory (off unless a backend was named); `memory` and
  // `_mem0_client` are the same adapter.
  std::shared_ptr<BaseMemory> _mem0_client;
  std::shared_ptr<BaseMemory> memory;
  std::optional<std::string> memory_backend;
  std::string memory_agent_id;
  std::optional<std::string> memory_namespace;
  int memory_retrieval_limit = 0;
  int memory_max_chars = 0;

  std::shared_ptr<A2AToolManager> a2a_tool_manager;
  std::shared_ptr<DelegationToolManager> delegation_tool_manager;

  // The accepted regular tools, the tools fetched from MCP servers, and what
  // the graph is built from: regular, A2A, delegation, then MCP tools. Written
  // by registrations; runs read them through current_resolved_tools().
  ToolList regular_tools;
  ToolList mcp_tools;
  ToolList resolved_tools;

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
  // `resolved_tools` with their final names.
  virtual graph::CompiledStateGraph define_graph(graph::StateGraph& graph_builder) = 0;
  // The graph's initial state for `input_data` (the query after the memory
  // prefix) and the run's keyword arguments.
  virtual graph::State _prepare_graph_input(const std::string& input_data, const RunArgs& kwargs) = 0;
  // The run's "output" for a final state.
  virtual graph::Value _format_graph_output(const graph::State& final_state_result) = 0;

  // Event records (see base_langgraph_agent_events.cpp). `context` is the
  // execution context of the caller (a node's or tool's `config.context`, a
  // stream's own); null means none: step ids are then random.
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
  // The answer of a final state: the content of its last message, else its
  // "output" text, else "Error: Could not extract output from agent's final
  // state.". A state, a text, a message list or a JSON list.
  boost::json::value _extract_output_from_final_state(const graph::Value& final_state_result) const;
  boost::json::value _extract_output_from_final_state(const graph::State& final_state_result) const;
  std::optional<boost::json::value> _extract_output_from_dict_state(const graph::State& dict_state) const;
  std::optional<boost::json::value> _extract_output_from_list_state(const graph::Value& list_state) const;

  // ---- tool resolution, configuration injection, graph building ----
  ToolList _resolve_and_validate_tools();
  void _configure_injected_tool(const AgentTool& tool);
  bool _should_auto_inject_config(const AgentTool& tool) const;
  void _auto_inject_config_capabilities(const AgentTool& tool);
  void _apply_agent_config_to_tool(const AgentTool& tool);
  std::optional<boost::json::value> _get_agent_config_for_tool(const std::string& tool_name) const;
  void _sanitize_tool_names();
  graph::CompiledStateGraph _build_and_compile_graph();

  // ---- conversation memory hooks (blocking; runs call them off the loop) ----
  std::string _default_memory_agent_id(const std::string& name) const;
  bool _memory_enabled() const;
  boost::json::array _memory_search(const std::string& query,
                                    const std::optional<std::string>& override_user_id = std::nullopt) const;
  std::string _format_memory_hits_prefix(const boost::json::array& hits, int max_items = MemoryDefaults::MAX_ITEMS) const;
  std::pair<std::string, boost::json::array> _augment_query_with_memory(
      const std::string& query, const std::optional<std::string>& memory_user_id = std::nullopt) const;
  void _memory_save_interaction(const std::string& user_text, const std::string& ai_text,
                                const std::optional<std::string>& memory_user_id = std::nullopt) const;
  void _initialize_memory_from_kwargs(const std::string& agent_name, boost::json::object& kwargs);

  // ---- rebuilding ----
  void _rebuild_resolved_tools();
  void _rebuild_graph();
  // Fetches the MCP servers' tools and adds those whose sanitised names are
  // new. Without a client, one is made by `_create_mcp_client`.
  aio::awaitable<void> _register_mcp_tools();
  aio::awaitable<void> _register_mcp_tools(std::shared_ptr<LangchainMCPClient> client);
  // A new client for the agent's MCP servers.
  virtual std::shared_ptr<LangchainMCPClient> _create_mcp_client() const;
  // Whether MCP servers are configured; read under the lock that
  // `add_mcp_server` holds, as runs on other threads may ask meanwhile.
  bool _has_mcp_servers() const;

  // ---- runs ----
  aio::awaitable<AgentRunResult> _arun(std::string query, RunArgs kwargs);
  // The graph configuration: the caller's "configurable" map (with a new
  // thread id written into it when absent) and the execution context.
  chat::RunConfig _create_graph_config(const RunArgs& kwargs) const;

  // ---- step ids ----
  std::string _extract_tool_name_prefix(const std::string& tool_name) const;
  std::string _generate_tool_call_step_id(const std::optional<boost::json::object>& tool_info,
                                          std::int64_t counter) const;
  std::string _generate_tool_result_step_id(const std::optional<boost::json::object>& tool_info,
                                            std::int64_t counter) const;
  std::string _generate_meaningful_step_id(aio::Context* context, const EventTypeField& event_type,
                                           const std::optional<boost::json::object>& tool_info = std::nullopt) const;

  // ---- message-to-event translation ----
  std::string _get_tool_processing_content(const std::vector<std::string>& tool_names) const;
  std::pair<std::optional<A2AEvent>, bool> _parse_a2a_stream_message(aio::Context& context,
                                                                     const chat::MessagePtr& message);
  A2AEvent _create_tool_call_event(aio::Context& context, const chat::Message& message);
  A2AEvent _create_tool_result_event(aio::Context& context, const chat::Message& message);
  std::pair<A2AEvent, bool> _create_ai_message_event(aio::Context& context, const chat::Message& message);
  bool _is_final_response(const chat::Message& message) const;
  boost::json::object _build_metadata_for_final_response(aio::Context& context, bool is_final_response) const;

  // ---- step linking per conversation thread ----
  void _link_tool_call_to_previous_status(aio::Context& context, A2AEvent& event) const;
  void _register_tool_call_parent_steps(aio::Context& context, const A2AEvent& event,
                                        const boost::json::array& tool_calls_details);
  std::optional<std::vector<std::string>> _get_sub_agent_previous_steps(const chat::Message& message) const;
  std::vector<std::string> _determine_previous_step_ids(aio::Context& context, const chat::Message& message,
                                                        const std::optional<std::vector<std::string>>& sub_prev) const;
  void _record_tool_completion(aio::Context& context, const chat::Message& message, const A2AEvent& event);
  std::optional<std::vector<std::string>> _get_previous_step_ids(aio::Context& context) const;
  std::vector<std::string> _filter_step_ids_by_mode(const std::vector<std::string>& step_ids,
                                                    const std::string& operation_mode) const;
  ThreadContext _setup_thread_context(const chat::RunConfig& config);
  void _cleanup_thread_context(aio::Context& context, const ThreadContext& thread) noexcept;

  // ---- stream item processing ----
  bool _should_yield_a2a_event(const A2AStreamRecord& event_data) const;
  void _process_artifacts(const graph::State& item, boost::json::array& pending_artifacts,
                          std::set<std::string>& seen_artifact_hashes) const;
  StreamItemResult _process_a2a_stream_item(aio::Context& context, const graph::State& item,
                                            boost::json::array& pending_artifacts,
                                            std::set<std::string>& seen_artifact_hashes,
                                            std::size_t processed_message_count);
  void _enhance_event_with_context(A2AEvent& event_data, const graph::State& stream_item,
                                   boost::json::array& pending_artifacts, const References& references,
                                   bool is_final) const;
  std::optional<boost::json::array> _merge_previous_step_ids(const boost::json::value* state_prev,
                                                             const boost::json::value* event_prev) const;
  void _merge_event_metadata(A2AEvent& event_data, const graph::State& stream_item) const;
  void _attach_pending_artifacts(A2AEvent& event_data, boost::json::array& pending_artifacts) const;
  void _attach_references_to_final_event(A2AEvent& event_data, const References& references) const;
  StreamItemResult _handle_stream_item(aio::Context& context, const graph::StreamPart& item,
                                       boost::json::array& pending_artifacts,
                                       std::set<std::string>& seen_artifact_hashes,
                                       std::size_t processed_message_count);

  // ---- the A2A stream ----
  // Records are handed to the consumer through `deliver`; it returns when the
  // consumer asks for the next record.
  using Deliver = aio::Yield<A2AStreamRecord>;
  aio::awaitable<void> _arun_a2a_stream(std::string query, RunArgs kwargs, std::shared_ptr<aio::Context> context,
                                        Deliver deliver);
  aio::awaitable<StreamingContext> _initialize_streaming_context(const std::string& query, const RunArgs& kwargs,
                                                                 std::shared_ptr<aio::Context> context);
  aio::awaitable<void> _handle_streaming_process(StreamingContext& context, Deliver& deliver);
  A2AEvent _create_initial_status_event(aio::Context& context);
  aio::awaitable<void> _process_streaming_items(StreamingContext& context, Deliver& deliver);
  aio::awaitable<void> _capture_final_content_if_needed(StreamingContext& context, const A2AStreamRecord& event);
  aio::awaitable<void> _persist_memory_if_needed(StreamingContext& context);
  aio::awaitable<void> _ensure_final_completion(StreamingContext& context, Deliver& deliver);
  boost::json::object _handle_streaming_error(StreamingContext& context, const std::exception_ptr& error) const;
  A2AEvent _create_completion_event(aio::Context& context, const boost::json::array& pending_artifacts,
                                    const graph::State& final_state) const;

  // ---- text streaming ----
  aio::awaitable<void> _stream_with_lm_invoker(std::string query, RunArgs kwargs,
                                               aio::Yield<AgentStreamChunk> deliver);
  std::optional<AgentStreamChunk> _process_langgraph_event(const graph::StreamEvent& event) const;
  aio::awaitable<void> _stream_with_langgraph(std::string query, RunArgs kwargs,
                                              aio::Yield<AgentStreamChunk> deliver);
  aio::awaitable<void> _arun_stream(std::string query, RunArgs kwargs, aio::Yield<AgentStreamChunk> deliver);

  // The graph of the last successful build; guarded with the tool lists.
  graph::CompiledStateGraph _compiled_graph;
  // Guards the tool lists and the compiled graph while registrations (also
  // those a run makes for MCP tools) rebuild; define_graph runs under it.
  mutable std::recursive_mutex _tools_mutex;

 private:
  static BaseAgentOptions base_options(const BaseLangGraphAgentOptions& options);
  // The bodies of the two public streams: the MCP step, then the core.
  aio::awaitable<void> a2a_stream_entry(std::string query, RunArgs kwargs, std::shared_ptr<aio::Context> context,
                                        Deliver deliver);
  aio::awaitable<void> text_stream_entry(std::string query, RunArgs kwargs, aio::Yield<AgentStreamChunk> deliver);

  // The further keyword arguments, kept for _finish_construction.
  boost::json::object construction_kwargs_;
  bool construction_finished_ = false;
  GraphAgentSubAgent sub_agent_{*this};
  StepBook step_book_;
};

}  // namespace tarn_agents
