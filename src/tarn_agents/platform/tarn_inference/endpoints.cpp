#include "tarn_agents/platform/tarn_inference/detail/endpoints.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/tarn_inference/credential_values.hpp"

#include <algorithm>
#include <optional>

namespace tarn_agents::tarn_inference {

namespace json = boost::json;

namespace {

// Azure OpenAI accepts "stream_options" from API version 2024-09-01 on
// (preview versions included); a version without a leading date is taken as
// a newer one.
bool azure_accepts_stream_options(const std::string& api_version) {
  static constexpr std::string_view FIRST = "2024-09-01";
  auto date = std::string_view(api_version).substr(0, FIRST.size());
  bool dated = date.size() == FIRST.size() && std::all_of(date.begin(), date.end(), [](char c) {
                 return c == '-' || (c >= '0' && c <= '9');
               });
  return !dated || date >= FIRST;
}

}  // namespace

openai::Endpoint resolve_openai_endpoint(const ModelId& model_id, const Credentials& credentials,
                                         const LMInvokerConfig& config) {
  openai::Endpoint endpoint;
  switch (model_id.provider) {
    case ModelProvider::OPENAI: {
      auto base = env_value("OPENAI_BASE_URL").value_or(OPENAI_DEFAULT_BASE_URL);
      endpoint.url = without_trailing_slashes(base) + "/chat/completions";
      endpoint.headers.set("Authorization", "Bearer " + require_api_key(credentials, "OPENAI_API_KEY"));
      break;
    }
    case ModelProvider::OPENAI_COMPATIBLE: {
      if (model_id.path.empty()) {
        throw common::ValueError("An openai-compatible model needs a base address: '" + model_id.to_string() + "'");
      }
      endpoint.url = without_trailing_slashes(model_id.path) + "/chat/completions";
      auto key = api_key_of(credentials);
      if (!key) key = env_value(openai_compatible_key_variable(model_id.path).c_str());
      if (key) {
        check_header_value(*key, "The API key");
        common::register_secret(*key);
        endpoint.headers.set("Authorization", "Bearer " + *key);
      }
      break;
    }
    case ModelProvider::AZURE_OPENAI: {
      if (model_id.path.empty()) {
        throw common::ValueError("An azure-openai model needs an endpoint address: '" + model_id.to_string() + "'");
      }
      std::optional<std::string> version;
      if (const auto* map = std::get_if<json::object>(&credentials)) version = text_in(*map, "api_version");
      if (!version) version = text_in(config.values, "api_version");
      if (!version) version = env_value("OPENAI_API_VERSION");
      auto base = without_trailing_slashes(model_id.path);
      // An address that already names the deployment is used as it is.
      if (base.find("/openai/deployments/") == std::string::npos) {
        base += "/openai/deployments/" + model_id.name;
      }
      auto api_version = version.value_or(AZURE_OPENAI_DEFAULT_API_VERSION);
      endpoint.url = base + "/chat/completions?api-version=" + api_version;
      endpoint.accepts_stream_options = azure_accepts_stream_options(api_version);
      endpoint.headers.set("api-key", require_api_key(credentials, "AZURE_OPENAI_API_KEY"));
      break;
    }
    default:
      throw common::ValueError("Provider '" + std::string(to_string(model_id.provider)) +
                               "' is not served over the Chat Completions API");
  }
  check_header_value(endpoint.url, "The endpoint address");
  return endpoint;
}

anthropic::Endpoint resolve_anthropic_endpoint(const Credentials& credentials) {
  auto key = require_api_key(credentials, "ANTHROPIC_API_KEY");
  auto endpoint = anthropic::make_endpoint(env_value("ANTHROPIC_BASE_URL").value_or(anthropic::DEFAULT_BASE_URL), key);
  check_header_value(endpoint.url, "The endpoint address");
  return endpoint;
}

}  // namespace tarn_agents::tarn_inference
