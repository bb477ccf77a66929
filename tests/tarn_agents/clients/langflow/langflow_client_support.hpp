#pragma once
// What the Langflow client tests share: a client of the local Langflow
// server and running a coroutine to its end.

#include "tarn_agents/clients/langflow/client.hpp"

#include "fakes/langflow/fake_langflow_server.hpp"

#include "tarn_agents/platform/aio/run.hpp"

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarn_agents::testing {

namespace json = boost::json;

inline constexpr const char* FLOW_ID = "chat-flow";
inline constexpr const char* API_KEY = "lf-test-key";

inline std::shared_ptr<LangflowAgentConfig> config_for(const std::string& base_url, std::string flow_id = FLOW_ID) {
  auto config = std::make_shared<LangflowAgentConfig>(std::move(flow_id));
  config->base_url = base_url;
  config->api_key = API_KEY;
  return config;
}

// Every value of a streamed run.
inline std::vector<json::value> collect(const LangflowApiClient& client, std::string input,
                                        json::value session_id = nullptr) {
  return aio::run_blocking([&]() -> aio::awaitable<std::vector<json::value>> {
    auto values = client.stream_flow(input, session_id);
    std::vector<json::value> out;
    while (auto value = co_await values.next()) out.push_back(std::move(*value));
    co_return out;
  });
}

inline json::value run_flow(const LangflowApiClient& client, std::string input, json::value session_id = nullptr) {
  return aio::run_blocking([&] { return client.call_flow(input, session_id); });
}

inline bool healthy(const LangflowApiClient& client) {
  return aio::run_blocking([&] { return client.health_check(); });
}

}  // namespace tarn_agents::testing
