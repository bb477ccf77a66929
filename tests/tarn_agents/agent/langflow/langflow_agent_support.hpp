#pragma once
// What the Langflow agent tests share: an agent on the local Langflow
// server, run arguments with a thread id, and draining its streams.

#include "tarn_agents/agent/langflow/langflow_agent.hpp"

#include "fakes/langflow/fake_langflow_server.hpp"

#include "tarn_agents/platform/aio/run.hpp"

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarn_agents::testing {

namespace json = boost::json;

inline constexpr const char* AGENT_NAME = "helper";
inline constexpr const char* FLOW_ID = "chat-flow";

inline std::shared_ptr<LangflowAgent> agent_on(const std::string& base_url) {
  return std::make_shared<LangflowAgent>(AGENT_NAME, "You help.", FLOW_ID,
                                         LangflowAgentOptions{.base_url = base_url, .api_key = "lf-key"});
}

inline RunArgs with_configurable(json::value configurable) {
  RunArgs args;
  args.configurable = std::make_shared<json::value>(std::move(configurable));
  return args;
}

inline RunArgs with_thread(const std::string& thread_id) {
  return with_configurable(json::object{{"thread_id", thread_id}});
}

inline std::vector<AgentStreamChunk> text_stream(LangflowAgent& agent, std::string query, RunArgs args = {}) {
  return aio::run_blocking([&]() -> aio::awaitable<std::vector<AgentStreamChunk>> {
    auto stream = agent.arun_stream(query, args);
    std::vector<AgentStreamChunk> out;
    while (auto chunk = co_await stream.next()) out.push_back(std::move(*chunk));
    co_return out;
  });
}

inline std::vector<A2AEvent> event_stream(LangflowAgent& agent, std::string query, RunArgs args = {}) {
  return aio::run_blocking([&]() -> aio::awaitable<std::vector<A2AEvent>> {
    auto stream = agent.arun_a2a_stream(query, args);
    std::vector<A2AEvent> out;
    while (auto record = co_await stream.next()) out.push_back(std::get<A2AEvent>(*record));
    co_return out;
  });
}

}  // namespace tarn_agents::testing
