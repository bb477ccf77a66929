#pragma once
// ConnectorTool: one tool the connector platform generated for an
// application. A run sends the validated arguments as the input of the
// tool's endpoint (TOOL_MAX_ATTEMPTS attempts) and returns the platform's
// response record. The blocking exchange runs on the blocking-work pool, so
// the run's loop goes on meanwhile. A failure of the exchange is raised to
// the caller (an agent's tool node turns it into the tool's error text).

#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/ordo_connectors/platform_api.hpp"

#include <memory>
#include <string>

namespace tarn_agents::ordo_connectors {

class ConnectorTool : public chat::BaseTool {
 public:
  ConnectorTool(std::shared_ptr<const PlatformApi> api, std::string app, std::string endpoint, std::string name,
                std::string description, boost::json::object parameters);

  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;

  const std::string& app() const noexcept { return app_; }
  const std::string& endpoint() const noexcept { return endpoint_; }

 private:
  std::shared_ptr<const PlatformApi> api_;
  std::string app_;
  std::string endpoint_;
};

}  // namespace tarn_agents::ordo_connectors
