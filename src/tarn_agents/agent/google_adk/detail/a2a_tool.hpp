#pragma once
// A2ATool: a remote A2A agent as a tool with one text argument, "query".
// A call sends the query to the agent in a new exchange and answers with the
// connector's whole final response record (an error record when the send
// fails). create_a2a_tool wraps one in the ADK runtime's chat-tool wrapper.

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/adk/tool.hpp"
#include "tarn_agents/platform/chat/base_tool.hpp"

namespace tarn_agents {

class A2ATool : public chat::BaseTool {
 public:
  // Named "a2a_tool" and described generically until create_a2a_tool names it.
  explicit A2ATool(a2a::AgentCard agent_card);

  const a2a::AgentCard agent_card;

  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;
};

// The ADK tool for a card: an A2ATool named after the card and described by
// its description and skills.
adk::ToolPtr create_a2a_tool(const a2a::AgentCard& agent_card);

}  // namespace tarn_agents
