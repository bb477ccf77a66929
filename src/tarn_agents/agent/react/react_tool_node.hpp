#pragma once
// The tool node of a reason-and-act graph: every tool call of the model's
// last answer runs as a task of its own (a lone call runs in the node
// itself; each call sees a child of the node's execution context), and the
// results are folded, in the order the calls finish, into one state update:
// the tool messages, the artifacts (after those the state held), the
// references, the metadata the calls reported laid over the state's, and the
// summed token usage of the calls. Each visit makes one ToolCallRunner from
// what the node reads of its agent (the tools, the run's tool-output manager
// and thread, the run configurations, the agent's name) and owns it until
// every call has ended. A call that fails outside its own guard, or the
// node's cancellation, ends the batch: the other calls are stopped and
// awaited before the error leaves the node.

#include "tarn_agents/config/agent_tools.hpp"
#include "tarn_agents/agent/graph/event_factory.hpp"
#include "tarn_agents/agent/react/tool_call_runner.hpp"
#include "tarn_agents/agent/react/tool_run_configs.hpp"
#include "tarn_agents/types/reference_item.hpp"
#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/state.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents {

class GraphToolSet;

class ReactToolNode {
 public:
  using ToolMap = ToolCallRunner::ToolMap;

  // What the node reads of its agent at each visit; all of it outlives the
  // node (the agent's own members).
  struct AgentParts {
    const GraphToolSet& tool_set;  // the tools runs use now
    // The agent's manager: management is on for a run when both it and the
    // run's state hold one.
    const std::shared_ptr<ToolOutputManager>& tool_output_manager;
    const ToolRunConfigs& run_configs;
    const std::string& agent_name;
    const std::string& thread_id_key;
  };

  explicit ReactToolNode(AgentParts parts) : parts_(parts), events_(parts.agent_name) {}

  // The node: an empty update without tools or without tool calls in the
  // last message.
  aio::awaitable<graph::State> operator()(const graph::State& state, const chat::RunConfig& config) const;

  // The runner of one visit over `tools` for the run's state and
  // configuration: the run's manager and thread are read here, once.
  ToolCallRunner runner_for(std::shared_ptr<const ToolMap> tools, const graph::State& state,
                            const chat::RunConfig& config) const;

  // The update of one batch. `state_metadata` is the metadata the batch
  // started from: the batch's delta is laid over it, so request metadata
  // survives later batches.
  static graph::State build_state_update(chat::Messages tool_messages, boost::json::array pending_artifacts,
                                         References reference_updates, const boost::json::object& metadata_delta,
                                         const std::vector<UsageRecord>& tools_token_usage,
                                         const graph::Value* state_metadata);
  // The sum of the calls' token usage, or none without any.
  static std::optional<UsageRecord> total_usage(const std::vector<UsageRecord>& tools_token_usage);

 private:
  aio::awaitable<graph::State> run_calls(chat::MessagePtr last_message, std::shared_ptr<const ToolList> tools,
                                         const graph::State& state, const chat::RunConfig& config) const;

  // The map of the tools last run, kept while the same tools under the same
  // names come again (the node is shared by concurrent runs).
  class ToolMapCache {
   public:
    std::shared_ptr<const ToolMap> map_of(const ToolList& tools);

   private:
    std::mutex mutex_;
    ToolList tools_;
    std::vector<std::string> names_;
    std::shared_ptr<const ToolMap> map_;
  };

  AgentParts parts_;
  EventFactory events_;
  std::shared_ptr<ToolMapCache> tool_map_cache_ = std::make_shared<ToolMapCache>();
};

}  // namespace tarn_agents
