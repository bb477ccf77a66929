#pragma once
// Serving an agent over A2A: `to_a2a` builds the web application for an
// agent card, with the executor that the agent's own class name selects.
//
//   auto app = to_a2a(agent, card);                 // routes for the card
//   net::Server server({.port = 8000, .threads = std::thread::hardware_concurrency()});
//   app.mount(server);
//   server.start();

#include "tarn_agents/agent/base_agent.hpp"

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/a2a/agent_executor.hpp"
#include "tarn_agents/platform/a2a/request_handler.hpp"
#include "tarn_agents/platform/a2a/server_application.hpp"
#include "tarn_agents/platform/a2a/task_store.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarn_agents {

// Makes the executor for an agent; the executor checks the agent's type.
using AgentExecutorFactory = std::function<std::shared_ptr<a2a::AgentExecutor>(std::shared_ptr<AgentInterface>)>;

// Agent class name (the object's own class, compared exactly) to the factory
// of its executor: "LangGraphReactAgent", "LangGraphAgent" and
// "LangChainAgent" to LangGraphA2AExecutor, "GoogleADKAgent" to
// GoogleADKExecutor, "LangflowAgent" to LangflowA2AExecutor.
const std::map<std::string, AgentExecutorFactory, std::less<>>& AGENT_EXECUTOR_MAPPING();

struct ToA2AOptions {
  // The task store of the default request handler; a new in-memory store when null.
  std::shared_ptr<a2a::TaskStore> task_store{};
  // The request handler; a new default handler over the chosen executor and
  // the task store when null.
  std::shared_ptr<a2a::RequestHandler> request_handler{};
  // Routes served after the A2A routes.
  std::vector<a2a::Route> routes{};
};

// The A2A routes for `agent_card` (the card under "/.well-known/agent.json"
// and "/.well-known/agent-card.json", JSON-RPC at "/"), then `routes`. The
// executor is made in every call, also when a request handler is given.
// KeyError "'{class name}'" when the agent's class has no executor; the
// executor's TypeError when it refuses the agent.
a2a::WebApplication to_a2a(const std::shared_ptr<BaseAgent>& agent, const a2a::AgentCard& agent_card,
                           ToA2AOptions options = {});

}  // namespace tarn_agents
