#pragma once
// DelegationToolManager: one delegation tool per local sub-agent. Calling the
// tool ("delegate_to_<agent name>", one required text argument "query") runs
// the sub-agent to its end and returns its answer:
//
//   - an agent with an A2A event stream runs through it, in the parent's
//     conversation thread, inside the calling tool's execution context; every
//     record it yields is handed to the forwarding (SubAgentForwarding),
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
// The manager hands the per-call work to collaborators: the thread selection
// (sub_agent_configurable_kwargs), the forwarding (SubAgentForwarding) and
// the answer (DelegationAnswer); its `_` operations forward to them.
//
// The parent agent owns the manager, so the manager refers to it without
// owning it. The tools reach the manager through a weak reference (the
// manager holds the tools): a manager owned by a shared_ptr, as the graph
// agents hold theirs, gives its tools the parent look-ups.

#include "tarn_agents/agent/tool_managers/base_tool_manager.hpp"
#include "tarn_agents/agent/tool_managers/delegation_forwarding.hpp"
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

  // The tool's body: one delegation of `query` to `agent` under the tool run
  // configuration `config` (its stream writer, "configurable" map and
  // execution context). The stream writer is taken outside the failure
  // guard: a call outside a graph run raises. DelegationTool calls it.
  aio::awaitable<chat::ToolOutput> delegate_to_agent(std::shared_ptr<BaseAgent> agent, std::string query,
                                                     chat::RunConfig config) const;

  // The forwarding of sub-agent records, linked to this manager's parent.
  SubAgentForwarding forwarding() const;

 protected:
  // The tool for one agent. Name "delegate_to_<agent name>" (no name
  // cleaning); description "Delegate tasks to internal agent '<name>'. Use
  // this when you need to: <description>" ("coordinate with this agent" for
  // an empty description).
  chat::ToolPtr _create_delegation_tool_streaming(const std::shared_ptr<BaseAgent>& agent);

  // sub_agent_configurable_kwargs (delegation_sub_agent.hpp).
  boost::json::object _get_configurable_kwargs(const BaseAgent& agent, const chat::RunConfig* config = nullptr) const;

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

  // DelegationAnswer::run_result_of (detail/delegation_answer.hpp).
  static AgentRunResult _format_final_chunk_sub_agent_output(const std::optional<A2AStreamRecord>& final_result);
  // DelegationAnswer::of.
  chat::ToolOutput _handle_delegation_response_with_extras(const std::string& agent_name,
                                                           const AgentRunResult& result) const;

  // Writes the error event {"event_type": ERROR, "content": "Error in <name>:
  // <error>", "metadata": {}, "is_final": false}; a failing writer is ignored.
  static void _notify_error_via_writer(const graph::StreamWriter& writer, const std::string& agent_name,
                                       const std::exception_ptr& exception) noexcept;
  // Logs the failure and returns "Error calling agent <name>: <error>".
  static std::string _handle_delegation_error(const std::string& agent_name, const std::exception_ptr& exception);

  // SubAgentForwarding::forward (delegation_forwarding.hpp).
  void _forward_sub_agent_chunk(aio::Context& context, A2AStreamRecord& chunk,
                                const graph::StreamWriter& writer) const;

 private:
  // Sets the parent step variable of `context` from the configuration's
  // "configurable" "parent_step_id" (none when absent).
  static void set_delegation_parent_step(aio::Context& context, const chat::RunConfig& config);
};

}  // namespace tarn_agents
