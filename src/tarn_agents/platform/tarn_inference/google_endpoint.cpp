#include "tarn_agents/platform/tarn_inference/detail/google_endpoint.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/tarn_inference/credential_values.hpp"

namespace tarn_agents::tarn_inference {

namespace json = boost::json;

namespace {

bool looks_like_path(const std::string& text) {
  return text.find('/') != std::string::npos || text.find('\\') != std::string::npos ||
         (text.size() > 5 && text.compare(text.size() - 5, 5, ".json") == 0);
}

bool is_service_account_key(const json::object& map) {
  return map.contains("private_key") || text_in(map, "type") == "service_account";
}

std::optional<std::string> setting(const Credentials& credentials, const LMInvokerConfig& config,
                                   std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (const auto* map = std::get_if<json::object>(&credentials)) {
      if (auto v = text_in(*map, key)) return v;
    }
    if (auto v = text_in(config.values, key)) return v;
  }
  return std::nullopt;
}

// The service account the credentials name, if they name one.
std::optional<google::ServiceAccount> service_account_of(const Credentials& credentials) {
  if (const auto* text = std::get_if<std::string>(&credentials); text && looks_like_path(*text)) {
    return google::ServiceAccount::from_file(*text);
  }
  if (const auto* map = std::get_if<json::object>(&credentials)) {
    if (is_service_account_key(*map)) return google::ServiceAccount::from_json(*map, "map");
    if (auto path = text_in(*map, "service_account_file")) return google::ServiceAccount::from_file(*path);
  }
  if (std::holds_alternative<std::monostate>(credentials) && !env_value("GEMINI_API_KEY") &&
      !env_value("GOOGLE_API_KEY")) {
    if (auto path = env_value("GOOGLE_APPLICATION_CREDENTIALS")) return google::ServiceAccount::from_file(*path);
  }
  return std::nullopt;
}

transport::ClientSettings settings_of(const LMInvokerConfig& config) {
  auto retry = config.retry_config.value_or(tarn_core::RetryConfig{});
  return transport::ClientSettings{retry.max_retries, retry.timeout};
}

void check_path_segment(const std::string& value, const char* what) {
  if (value.find_first_of("/?#\r\n ") != std::string::npos) {
    throw common::ValueError(std::string("The ") + what + " '" + value + "' is not usable in an address");
  }
}

}  // namespace

google::Endpoint resolve_google_endpoint(const ModelId& model_id, const Credentials& credentials,
                                         const LMInvokerConfig& config) {
  check_path_segment(model_id.name, "model name");
  if (auto account = service_account_of(credentials)) {
    auto project = setting(credentials, config, {"project_id", "project"});
    if (!project) project = env_value("GOOGLE_CLOUD_PROJECT");
    if (!project && !account->project_id().empty()) project = account->project_id();
    if (!project) {
      throw common::ValueError("A Vertex AI model needs a project: set project_id in the service-account file or "
                               "the configuration, or GOOGLE_CLOUD_PROJECT");
    }
    auto location = setting(credentials, config, {"location"});
    if (!location) location = env_value("GOOGLE_CLOUD_LOCATION");
    if (!location) location = VERTEX_DEFAULT_LOCATION;
    check_path_segment(*project, "project");
    check_path_segment(*location, "location");
    auto base = env_value("GOOGLE_VERTEX_BASE_URL").value_or(google::vertex_default_base_url(*location));
    check_header_value(base, "The endpoint address");
    google::AccessTokenSource tokens(std::move(*account), settings_of(config));
    return google::vertex_endpoint(base, *project, *location, model_id.name, std::move(tokens));
  }
  auto key = api_key_of(credentials);
  if (!key) key = env_value("GEMINI_API_KEY");
  if (!key) key = env_value("GOOGLE_API_KEY");
  if (!key) {
    throw common::ValueError("A Google model needs credentials: an API key (credentials, GEMINI_API_KEY or "
                             "GOOGLE_API_KEY) or a service-account file (credentials or "
                             "GOOGLE_APPLICATION_CREDENTIALS)");
  }
  check_header_value(*key, "The API key");
  common::register_secret(*key);
  auto base = env_value("GOOGLE_GEMINI_BASE_URL").value_or(google::GEMINI_DEFAULT_BASE_URL);
  check_header_value(base, "The endpoint address");
  return google::gemini_endpoint(base, model_id.name, *key);
}

}  // namespace tarn_agents::tarn_inference
