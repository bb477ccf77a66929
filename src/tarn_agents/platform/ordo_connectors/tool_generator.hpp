#pragma once
// ORDOConnectorToolGenerator: the tools the connector platform describes for
// one application, as chat tools. Each tool runs its endpoint on the
// platform with the model's arguments as the endpoint's input and returns
// the platform's response record.
//
//   ordo_connectors::ORDOConnectorToolGenerator generator(base_url, api_key, "twitter");
//   chat::Tools tools = generator.generate_tools();

#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/ordo_connectors/platform_api.hpp"

#include <memory>
#include <string>

namespace tarn_agents::ordo_connectors {

// Attempts a generated tool makes for its endpoint call.
inline constexpr int TOOL_MAX_ATTEMPTS = 3;

class ORDOConnectorToolGenerator {
 public:
  // common::ValueError for an empty key or a base address that is not
  // http(s); nothing is sent.
  ORDOConnectorToolGenerator(std::string api_base_url, std::string api_key, std::string app_name,
                             ConnectionOptions options = {});

  // One request for the application's tool descriptions. PlatformError when
  // the answer holds no "tools" list or a description is malformed (naming
  // the tool and the field); transport failures as the HTTP layer raises
  // them. An application without tools gives an empty list.
  chat::Tools generate_tools() const;

  const std::string& app_name() const noexcept { return app_name_; }

 private:
  std::shared_ptr<const PlatformApi> api_;
  std::string app_name_;
};

}  // namespace tarn_agents::ordo_connectors
