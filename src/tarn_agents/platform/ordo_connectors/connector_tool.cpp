#include "tarn_agents/platform/ordo_connectors/connector_tool.hpp"

#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/ordo_connectors/tool_generator.hpp"

namespace tarn_agents::ordo_connectors {

namespace json = boost::json;

namespace {

// Owns everything it reads: it may be released on a pool thread.
json::value execute_on_platform(std::shared_ptr<const PlatformApi> api, std::string app, std::string endpoint,
                                json::object input) {
  int attempts = 0;
  return api->with_attempts(TOOL_MAX_ATTEMPTS, attempts, [&] { return api->execute(app, endpoint, input); });
}

}  // namespace

ConnectorTool::ConnectorTool(std::shared_ptr<const PlatformApi> api, std::string app, std::string endpoint,
                             std::string name, std::string description, json::object parameters)
    : chat::BaseTool(std::move(name), std::move(description), std::move(parameters)),
      api_(std::move(api)),
      app_(std::move(app)),
      endpoint_(std::move(endpoint)) {}

aio::awaitable<chat::ToolOutput> ConnectorTool::arun(json::object args, const chat::RunConfig& config) {
  (void)config;
  auto call = [api = api_, app = app_, endpoint = endpoint_, input = std::move(args)]() mutable {
    return execute_on_platform(std::move(api), std::move(app), std::move(endpoint), std::move(input));
  };
  json::value response = co_await aio::offload(std::move(call));
  co_return chat::ToolOutput(std::move(response));
}

}  // namespace tarn_agents::ordo_connectors
