#pragma once
// The tool node of a reason-and-act graph, usable by any graph agent: every
// tool call of the model's last answer runs as a task of its own (a lone
// call runs in the node itself; each call sees a child of the node's
// execution context), and the results are
// folded, in the order the calls finish, into one state update: the tool
// messages, the artifacts (after those the state held), the references, the
// metadata the calls reported laid over the state's, and the summed token
// usage of the calls. How one call runs is the agent's: the node is given it.
// A call that fails outside its own guard, or the node's cancellation, ends
// the batch: the other calls are stopped and awaited before the error leaves
// the node.

#include "tarn_agents/config/agent_tools.hpp"
#include "tarn_agents/types/reference_item.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/state.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents {

// What one tool call produced.
struct ToolCallResult {
  chat::Messages messages;
  boost::json::array artifacts;
  boost::json::object metadata_delta;
  References references;
  std::optional<UsageRecord> step_usage;
};

class ReactToolNode {
 public:
  // The tools by name (a later tool of the same name wins).
  using ToolMap = std::map<std::string, chat::ToolPtr, std::less<>>;
  // Runs one call: the tools, the call, its own run configuration (to take
  // over), the state and the artifacts the state held. Never fails but for a
  // cancellation or a fault outside its own guard. What it reads by
  // reference the node holds until every call it started has ended.
  using RunToolCall = std::function<aio::awaitable<ToolCallResult>(
      const ToolMap&, const chat::ToolCall&, chat::RunConfig&&, const graph::State&, const boost::json::array&)>;
  // The tools runs use now.
  using CurrentTools = std::function<std::shared_ptr<const ToolList>()>;

  ReactToolNode(CurrentTools tools, RunToolCall run_call)
      : tools_(std::move(tools)), run_call_(std::move(run_call)) {}

  // The node: an empty update without tools or without tool calls in the
  // last message.
  aio::awaitable<graph::State> operator()(const graph::State& state, const chat::RunConfig& config) const;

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
                                         const graph::State& state,
                                         const chat::RunConfig& config) const;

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

  CurrentTools tools_;
  RunToolCall run_call_;
  std::shared_ptr<ToolMapCache> tool_map_cache_ = std::make_shared<ToolMapCache>();
};

}  // namespace tarn_agents
