#pragma once
// ReactAgentNode: the "agent" node of a ReAct agent's graph. Each visit is
// one model call over the conversation, through the agent's language-model
// invoker (offered the agent's current tools) or its chat model (bound to
// them), with the agent's instruction in front; when tool-output management
// is on and the run's thread has stored outputs, the instruction carries the
// block that lists them. The update holds the answer and its token usage.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/state.hpp"

#include <string>

namespace tarn_agents {

class LangGraphReactAgent;

class ReactAgentNode {
 public:
  explicit ReactAgentNode(LangGraphReactAgent& agent) : agent_(agent) {}

  // One visit. ValueError when the agent has neither an invoker nor a chat
  // model.
  aio::awaitable<graph::State> operator()(const graph::State& state, const chat::RunConfig& config) const;
  aio::awaitable<graph::State> handle_lm_invoker_call(const chat::Messages& current_messages,
                                                      const graph::State& state, const chat::RunConfig& config) const;
  aio::awaitable<graph::State> handle_langchain_model_call(const chat::Messages& current_messages,
                                                           const graph::State& state,
                                                           const chat::RunConfig& config) const;
  // The instruction with the block listing the thread's stored outputs, when
  // both the state and the agent hold a manager and the thread has outputs.
  std::string build_tool_output_aware_instruction(const std::string& base_instruction, const graph::State& state,
                                                  const chat::RunConfig& config) const;

 private:
  // The agent's instruction built that way; off the loop when the manager
  // keeps its outputs in external storage.
  aio::awaitable<std::string> instruction_for(const graph::State& state, const chat::RunConfig& config) const;

  LangGraphReactAgent& agent_;
};

}  // namespace tarn_agents
