#pragma once
// Decides which credentials a model uses: explicit credentials win; else the
// provider's environment variable, read at the moment of the call; else none.
// Never instantiated: the tables and operations are class-level.

#include "tarn_agents/platform/tarn_inference/schema.hpp"

#include <boost/json/value.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarn_agents {

class CredentialsManager {
 public:
  CredentialsManager() = delete;

  // A model identifier: its text form or a parsed identifier.
  using Model = std::variant<std::string, tarn_inference::ModelId>;

  // Provider to the environment variable holding its credentials.
  static const std::map<tarn_inference::ModelProvider, std::string>& ENV_VAR_MAP();
  // For OpenAI-compatible models: a service key found in the endpoint
  // address (case-sensitive, tried in this order) to its variable.
  static const std::vector<std::pair<std::string, std::string>>& ENV_VAR_MAP_OPENAI_COMPATIBLE();

  // Non-empty explicit credentials are returned unchanged; otherwise the
  // provider's variable, or none.
  static std::optional<std::string> get_credentials(
      const Model& model, const std::optional<std::string>& explicit_credentials = std::nullopt);
  // A model given as a dynamic value: a text is an identifier; any other
  // value is an unexpected model type (warning, none).
  static std::optional<std::string> get_credentials(
      const boost::json::value& model, const std::optional<std::string>& explicit_credentials = std::nullopt);

 protected:
  using ProviderAndPath = std::pair<std::optional<tarn_inference::ModelProvider>, std::optional<std::string>>;

  static ProviderAndPath extract_provider(const Model& model);
  static std::optional<std::string> extract_env_var_name(tarn_inference::ModelProvider provider,
                                                         const std::optional<std::string>& path);
  static std::optional<std::string> get_env_credentials(tarn_inference::ModelProvider provider,
                                                        const std::optional<std::string>& path);

 private:
  static std::optional<std::string> credentials_for(const ProviderAndPath& provider_and_path);
};

}  // namespace tarn_agents
