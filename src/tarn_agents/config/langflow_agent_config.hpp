#pragma once
// Configuration of a Langflow agent: the flow to run and how to reach the
// Langflow server. Retains undeclared fields.

#include "tarn_agents/config/agent_config.hpp"
#include "tarn_agents/config/httpx_client_options.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tarn_agents {

class LangflowAgentConfig : public BaseAgentConfig {
 public:
  explicit LangflowAgentConfig(std::string flow_id) : flow_id(std::move(flow_id)) {}

  std::string flow_id;
  // Empty: the client's default address (LANGFLOW_BASE_URL or a built-in one).
  std::optional<std::string> base_url{};
  // Empty: the client reads LANGFLOW_API_KEY.
  std::optional<std::string> api_key{};
  // Empty: the client uses HttpxClientOptions with its defaults.
  std::optional<HttpxClientOptions> httpx_client_options{};

  // "flow_id" is required.
  static std::shared_ptr<LangflowAgentConfig> from_json(const boost::json::object& fields);

 protected:
  bool read_field(std::string_view key, const boost::json::value& value) override;
  void dump_fields(boost::json::object& out, const DumpOptions& options) const override;
};

}  // namespace tarn_agents
