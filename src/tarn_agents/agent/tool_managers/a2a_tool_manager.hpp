#pragma once
// A2AToolManager: one tool per remote agent card; the tool sends the model's
// query to that agent over A2A (A2AConnector::send_to_agent) and gives the
// remote agent's answer back as text.
//
//   A2AToolManager manager;
//   chat::Tools& tools = manager.register_resources(cards);  // its own list, one tool per card
//
// The exchange itself is blocking; the tool runs it off the caller's loop
// (see blocking_call.hpp), so that loop and the other tool calls of the same
// model turn go on meanwhile. A failure never reaches the caller as an exception: it comes
// back as the tool's text.

#include "tarn_agents/agent/tool_managers/base_tool_manager.hpp"

#include "tarn_agents/platform/a2a/agent_card.hpp"

#include <string>
#include <vector>

namespace tarn_agents {

// What the A2A tool does for one call, as a blocking call: sends `query` to
// the agent of `agent_card` and returns the "content" of the merged response
// (the whole response's text form when it has none), or
// "A2A communication with '{name}' failed: {error}" when sending raises. The
// tool itself awaits the same exchange on its caller's loop, holding no
// thread, so a cancelled run stops it.
std::string communicate_with_agent(const a2a::AgentCard& agent_card, const std::string& query);

class A2AToolManager : public BaseLangGraphToolManager {
 public:
  A2AToolManager() = default;

  // Replaces the registered cards (by a copy) and the tools by one new tool
  // per card, in card order, and returns the manager's own tool list
  // (`created_tools` itself, not a copy as `get_tools` gives). An error while
  // making a tool propagates; the cards are replaced by then, the tools are
  // not.
  virtual chat::Tools& register_resources(const std::vector<a2a::AgentCard>& agent_cards);

  // The names of the registered cards, in order.
  std::vector<std::string> get_resource_names() const override;

  // The cards of the last registration.
  std::vector<a2a::AgentCard> registered_agents;

 protected:
  // The tool for one card: named after the card (no name cleaning), with one
  // required text argument "query". The tool keeps the card, not the manager.
  chat::ToolPtr _create_a2a_tool(const a2a::AgentCard& agent_card) const;
};

}  // namespace tarn_agents
