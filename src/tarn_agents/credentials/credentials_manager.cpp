#include "tarn_agents/credentials/credentials_manager.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/tarn_core/logger_manager.hpp"
#include "tarn_agents/platform/tarn_inference/credential_values.hpp"

#include <cstdlib>

namespace tarn_agents {

using tarn_inference::ModelId;
using tarn_inference::ModelProvider;

namespace {

// This module logs through the core library's logger manager.
logkit::Logger& logger() {
  static logkit::Logger& instance = tarn_core::LoggerManager().get_logger("tarn_agents.credentials.manager");
  return instance;
}

std::string no_mapping_message(ModelProvider provider) {
  return "Provider '" + std::string(tarn_inference::to_string(provider)) +
         "' identified, but no known environment variable mapping in CredentialsManager.";
}

}  // namespace

const std::map<ModelProvider, std::string>& CredentialsManager::ENV_VAR_MAP() {
  static const common::NoDestructor<std::map<ModelProvider, std::string>> table({
      {ModelProvider::OPENAI, "OPENAI_API_KEY"},
      {ModelProvider::ANTHROPIC, "ANTHROPIC_API_KEY"},
      {ModelProvider::AZURE_OPENAI, "AZURE_OPENAI_API_KEY"},
      {ModelProvider::OPENAI_COMPATIBLE, tarn_inference::OPENAI_COMPATIBLE_KEY_VARIABLE},
  });
  return *table;
}

// The invoker builder reads an OpenAI-compatible key by the same table.
const std::vector<std::pair<std::string, std::string>>& CredentialsManager::ENV_VAR_MAP_OPENAI_COMPATIBLE() {
  return tarn_inference::openai_compatible_service_key_variables();
}

std::optional<std::string> CredentialsManager::get_credentials(const Model& model,
                                                               const std::optional<std::string>& explicit_credentials) {
  if (explicit_credentials && !explicit_credentials->empty()) {
    logger().debug("Using explicitly provided credentials.");
    return explicit_credentials;
  }
  return credentials_for(extract_provider(model));
}

std::optional<std::string> CredentialsManager::get_credentials(const boost::json::value& model,
                                                               const std::optional<std::string>& explicit_credentials) {
  if (model.is_string()) return get_credentials(Model(std::string(model.get_string())), explicit_credentials);
  if (explicit_credentials && !explicit_credentials->empty()) {
    logger().debug("Using explicitly provided credentials.");
    return explicit_credentials;
  }
  logger().warning("Unexpected model type: <class '" + common::py_type_name(model) + "'>");
  return std::nullopt;
}

std::optional<std::string> CredentialsManager::credentials_for(const ProviderAndPath& provider_and_path) {
  if (!provider_and_path.first) return std::nullopt;
  return get_env_credentials(*provider_and_path.first, provider_and_path.second);
}

CredentialsManager::ProviderAndPath CredentialsManager::extract_provider(const Model& model) {
  if (const auto* parsed = std::get_if<ModelId>(&model)) return {parsed->provider, parsed->path};
  const auto& text = std::get<std::string>(model);
  try {
    const auto parsed = ModelId::from_string(text);
    return {parsed.provider, parsed.path};
  } catch (const common::ValueError&) {
    logger().warning("Could not parse provider from model string: " + text);
    return {std::nullopt, std::nullopt};
  }
}

std::optional<std::string> CredentialsManager::extract_env_var_name(ModelProvider provider,
                                                                    const std::optional<std::string>& path) {
  const auto& table = ENV_VAR_MAP();
  const auto entry = table.find(provider);
  if (entry == table.end()) {
    logger().info(no_mapping_message(provider));
    return std::nullopt;
  }
  // A missing address matches no service key.
  if (provider == ModelProvider::OPENAI_COMPATIBLE && path) return tarn_inference::openai_compatible_key_variable(*path);
  return entry->second;
}

std::optional<std::string> CredentialsManager::get_env_credentials(ModelProvider provider,
                                                                   const std::optional<std::string>& path) {
  const auto variable = extract_env_var_name(provider, path);
  if (!variable) {
    logger().info(no_mapping_message(provider));
    return std::nullopt;
  }
  const std::string provider_text(tarn_inference::to_string(provider));
  const char* value = std::getenv(variable->c_str());
  if (value != nullptr && *value != '\0') {
    logger().info("Using credentials for " + provider_text + " from environment variable '" + *variable + "'.");
    return std::string(value);
  }
  logger().warning("Environment variable '" + *variable + "' not found for " + provider_text + ".");
  return std::nullopt;
}

}  // namespace tarn_agents
