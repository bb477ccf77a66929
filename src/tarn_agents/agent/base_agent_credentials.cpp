// Credentials for the invoker: from the configuration record (an API key, a
// credentials-file path or a map, told apart by content), else from the
// provider's environment variable.

#include "tarn_agents/agent/base_agent.hpp"

#include "tarn_agents/platform/common/deprecation.hpp"
#include "tarn_agents/credentials/credentials_manager.hpp"

#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <filesystem>
#include <system_error>

namespace tarn_agents {

namespace json = boost::json;

namespace {

constexpr const char* LM_API_KEY_DEPRECATION =
    "The lm_api_key is deprecated as of version 0.5.0. Use lm_credentials instead which supports auto-detection of "
    "API keys, file paths, and dictionary credentials.";

// Whether anything (a directory counts) exists at `text` as a path; a path
// that cannot be checked counts as absent.
bool path_exists(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  std::error_code error;
  const bool exists = std::filesystem::exists(std::filesystem::path(text), error);
  return exists && !error;
}

bool is_empty(const tarn_inference::Credentials& credentials) {
  if (std::holds_alternative<std::monostate>(credentials)) return true;
  if (const auto* text = std::get_if<std::string>(&credentials)) return text->empty();
  return std::get<json::object>(credentials).empty();
}

}  // namespace

BaseAgent::Credentials BaseAgent::get_credentials(const ModelIdInput& model, const ConfigPtr& config) {
  Credentials credentials;
  if (config) credentials = extract_credentials_from_config(config).second;
  if (is_empty(credentials)) {
    if (auto from_environment = CredentialsManager::get_credentials(model)) return std::move(*from_environment);
    return std::monostate{};
  }
  return credentials;
}

std::pair<CredentialType, BaseAgent::Credentials> BaseAgent::extract_credentials_from_config(const ConfigPtr& config) {
  if (!config) return {CredentialType::API_KEY, std::monostate{}};

  // An AgentConfig always has both fields; a plain record may carry them as
  // retained extras.
  std::optional<json::value> lm_credentials;
  std::optional<json::value> lm_api_key;
  if (const auto agent_config = std::dynamic_pointer_cast<AgentConfig>(config)) {
    lm_credentials = agent_config->lm_credentials;
    if (agent_config->lm_api_key) lm_api_key = json::value(*agent_config->lm_api_key);
  } else {
    if (const auto* value = config->extra.if_contains("lm_credentials")) lm_credentials = *value;
    if (const auto* value = config->extra.if_contains("lm_api_key")) lm_api_key = *value;
  }

  if (lm_credentials && !lm_credentials->is_null()) return auto_detect_credential_type(*lm_credentials);
  if (lm_api_key && common::is_truthy(*lm_api_key)) {
    common::warn_deprecated(LM_API_KEY_DEPRECATION);
    return {CredentialType::API_KEY,
            lm_api_key->is_string() ? std::string(lm_api_key->get_string()) : common::py_str(*lm_api_key)};
  }
  return {CredentialType::API_KEY, std::monostate{}};
}

std::pair<CredentialType, BaseAgent::Credentials> BaseAgent::auto_detect_credential_type(const json::value& raw) {
  if (raw.is_object()) return {CredentialType::DICT, raw.get_object()};
  if (!raw.is_string()) return {CredentialType::API_KEY, common::py_str(raw)};
  std::string text(raw.get_string());
  if (common::is_blank(text)) return {CredentialType::API_KEY, std::move(text)};
  // Never trimmed: the text is the path, or the key, exactly as given.
  if (path_exists(text)) return {CredentialType::FILE, std::move(text)};
  return {CredentialType::API_KEY, std::move(text)};
}

}  // namespace tarn_agents
