#pragma once
// DelegationToolManager: one delegation tool per local sub-agent. Calling the
// tool ("delegate_to_<agent name>", one required text argument "query") runs
// the sub-agent to its end and returns its answer:
//
//   - an agent with an A2A event stream runs through it, in the parent's
//     conversation thread, inside the calling tool's execution context; every
//     record it yields is handed to the forwarding (delegation_forwarding.cpp),
//     which relays its tool calls and tool results into the parent graph's
//     custom stream, linked to the parent's delegation step; the last final
//     record is the answer;
//   - any other agent runs through its blocking `run`, on the blocking pool.
//
// The answer is the text "[<agent name>] <answer>", or, when the sub-agent
// also delivered artifacts, metadata, token usage or references, a Command
// whose update carries them next to that text ("result", "artifacts",
// "metadata", "usage_metadata", "references"). A failing delegation does not
// raise: it writes an error event to the parent's stream and returns
// "Error calling agent <name>: <error>". Cancellation passes through.
//
// The parent agent owns the manager, so the manager refers to it without
// owning it. The tools reach the manager through a weak reference (the
// manager holds the tools): a manager owned by a shared_ptr, as the graph
// agents hold theirs, gives its tools the parent look-ups.

#include "tarn_agents/agent/tool_managers/base_tool_manager.hpp"
#include "tarn_agents/agent/tool_managers/delegation_sub_agent.hpp"

#include "tarn_agents/types/run_args.hpp"
#include "tarn_agents/types/a2a_stream_event_type.hpp"
#include "tarn_agents/types/reference_item.hpp"

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/chat/tool_output.hpp"
#include "tarn_agents/platform/graph/stream.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents {

class BaseAgent;
class StreamingSubAgent;

class DelegationToolManager : public BaseLangGraphToolManager,
                              public std::enable_shared_from_this<DelegationToolManager> {
 public:
  static constexpr std::string_view OUTPUT_KEY = "output";
  static constexpr std::string_view RESULT_KEY = "result";
  static constexpr std::string_view ARTIFACTS_KEY = "artifacts";
  static constexpr std::string_view METADATA_KEY = "metadata";
  // Sub-agent metadata keys with these prefixes never reach the parent.
  static constexpr std::array<std::string_view, 3> METADATA_INTERNAL_PREFIXES{"__", "langgraph_", "langchain_"};
  // Removed from the sub-agent metadata; the step keys are put back by rules
  // of their own.
  static constexpr std::array<std::string_view, 3> METADATA_INTERNAL_KEYS{"previous_step_ids", "step_id",
                                                                          "agent_name"};
  static constexpr std::string_view AGENT_RUN_A2A_STREAMING_METHOD = "arun_a2a_stream";

  explicit DelegationToolManager(StreamingSubAgent* parent_agent = nullptr) : parent_agent(parent_agent) {}

  // Replaces the registered agents (by a copy) and the tools by one new
  // delegation tool per agent, in order, and returns the manager's own tool
  // list (`created_tools` itself, not a copy as `get_tools` gives).
  virtual chat::Tools& register_resources(const std::vector<std::shared_ptr<BaseAgent>>& agents);

  // The names of the registered agents, in order.
  std::vector<std::string> get_resource_names() const override;

  // The agent whose tools these are (its per-thread tool-call steps are read
  // by the forwarding); null when the manager stands alone.
  StreamingSubAgent* parent_agent;
  // The agents of the last registration.
  std::vector<std::shared_ptr<BaseAgent>> registered_agents;

  // ---- one delegation (delegation_tool_manager_call.cpp) ----

  // The tool for one agent. Name "delegate_to_<agent name>" (no name
  // cleaning); description "Delegate tasks to internal agent '<name>'. Use
  // this when you need to: <description>" ("coordinate with this agent" for
  // an empty description).
  chat::ToolPtr _create_delegation_tool_streaming(const std::shared_ptr<BaseAgent>& agent);

  // The tool's body: one delegation of `query` to `agent` under the tool run
  // configuration `config` (its stream writer, "configurable" map and
  // execution context). The stream writer is taken outside the failure
  // guard: a call outside a graph run raises.
  aio::awaitable<chat::ToolOutput> delegate_to_agent(std::shared_ptr<BaseAgent> agent, std::string query,
                                                     chat::RunConfig config) const;

  // The sub-agent's keyword arguments: empty for an agent without a thread
  // key, else {"configurable": {<agent's thread key, as it is>: <thread id>}}
  // with the parent's thread id, read under "thread_id" of the
  // configuration's "configurable" map (whatever key the parent agent keeps
  // it under), or "delegation_to_<name>_<8 hex digits>" when it carries none.
  boost::json::object _get_configurable_kwargs(const BaseAgent& agent, const chat::RunConfig* config = nullptr) const;

  // Sets the parent step variable of `context` from the configuration's
  // "configurable" "parent_step_id" (none when absent).
  static void _set_delegation_parent_step(aio::Context& context, const chat::RunConfig& config);

  // Runs the sub-agent's stream to its end in `context`, forwarding every
  // record; returns the last final record, if any, holding every artifact
  // the stream delivered (each once). A failure record of the sub-agent
  // ({"status": "failed", ...}) with no final record raises a RuntimeError
  // carrying its content.
  aio::awaitable<std::optional<A2AStreamRecord>> _handle_delegation_streaming(
      std::shared_ptr<BaseAgent> agent, std::string query, boost::json::object configurable_kwargs,
      graph::StreamWriter writer, std::shared_ptr<aio::Context> context) const;

  // Final: "is_final" set, or "status" "completed".
  static bool _is_delegation_chunk_final(const A2AStreamRecord& chunk);

  // The run result a final record stands for: {"output": its content (the
  // record's text form when it has none; "None" without a record),
  // "full_final_state": {"artifacts", "references", "metadata", "total_usage"}}.
  static AgentRunResult _format_final_chunk_sub_agent_output(const std::optional<A2AStreamRecord>& final_result);

  // ---- the answer (delegation_tool_manager_answer.cpp) ----

  // "[<agent_name>] <text>" or a Command carrying the extras. A failure while
  // building it is logged and gives the result's text form.
  chat::ToolOutput _handle_delegation_response_with_extras(const std::string& agent_name,
                                                           const AgentRunResult& result) const;
  static bool _has_response_extras(const boost::json::array& artifacts,
                                   const std::optional<boost::json::object>& metadata_update,
                                   const std::optional<boost::json::object>& token_usage,
                                   const std::optional<References>& references);
  static boost::json::object _build_response_update_dict(const std::string& agent_name,
                                                         const std::string& text_response,
                                                         const boost::json::array& artifacts,
                                                         const std::optional<boost::json::object>& metadata_update,
                                                         const std::optional<boost::json::object>& token_usage,
                                                         const std::optional<References>& references);
  // The sub-agent's final metadata without its internal keys, with its step
  // links kept; none when the result has no metadata map.
  static std::optional<boost::json::object> _extract_metadata_from_agent_response(const AgentRunResult& result);
  static boost::json::object _filter_metadata(const boost::json::object& metadata);

  // Writes the error event {"event_type": ERROR, "content": "Error in <name>:
  // <error>", "metadata": {}, "is_final": false}; a failing writer is ignored.
  static void _notify_error_via_writer(const graph::StreamWriter& writer, const std::string& agent_name,
                                       const std::exception_ptr& exception) noexcept;
  // Logs the failure and returns "Error calling agent <name>: <error>".
  static std::string _handle_delegation_error(const std::string& agent_name, const std::exception_ptr& exception);

  // ---- forwarding of sub-agent records (delegation_forwarding.cpp) ----

  // Relays a tool-call or tool-result record to `writer` as an event record
  // linked into the parent's steps; other records are not forwarded. The
  // record's metadata is changed in place. `context` is the delegation's
  // execution context.
  void _forward_sub_agent_chunk(aio::Context& context, A2AStreamRecord& chunk,
                                const graph::StreamWriter& writer) const;
  // The member of the record's "event_type" (a member, or a text that is a
  // member's value); none otherwise.
  static std::optional<A2AStreamEventType> _extract_event_type(const A2AStreamRecord& chunk);
  void _forward_tool_call_event(aio::Context& context, A2AStreamRecord& chunk,
                                const graph::StreamWriter& writer) const;
  // "Processing with tools: " and the names of the calls, joined with ", ".
  static std::string _create_tool_call_message(const boost::json::object& tool_info);
  void _prepare_tool_call_metadata(aio::Context& context, boost::json::object& metadata,
                                   const boost::json::object& tool_info) const;
  void _ensure_step_id_in_metadata(aio::Context& context, boost::json::object& metadata,
                                   const boost::json::object& tool_info) const;
  void _setup_agent_linkage(aio::Context& context, boost::json::object& metadata, const std::string& agent_name,
                            const boost::json::object& tool_info) const;
  static void _handle_missing_agent_name(boost::json::object& metadata);
  std::optional<std::string> _get_parent_step_id(aio::Context& context, const boost::json::object& tool_info) const;
  bool _can_lookup_parent_step() const;
  std::optional<std::string> _lookup_parent_step_from_agent(aio::Context& context,
                                                            const boost::json::object& tool_info) const;
  void _forward_tool_result_event(aio::Context& context, A2AStreamRecord& chunk,
                                  const graph::StreamWriter& writer) const;

  // The step id of a forwarded tool call (step_ids::delegated_tool_call),
  // numbered by the agent's delegation counter, or "delegate_<8 hex digits>"
  // when building one fails.
  std::string _generate_delegation_step_id(aio::Context& context, A2AStreamEventType event_type,
                                           const std::string& agent_name,
                                           const std::optional<boost::json::object>& tool_info = std::nullopt) const;
};

}  // namespace tarn_agents
