/*
 * Looks up keys and settings in credentials, JSON maps and environment variables, and checks them
 * before they reach a request. The lookups treat an empty value as absent, which lets callers
 * chain fallbacks by testing the optional. require_api_key combines them into one path:
 * credentials, then environment, then the line break check, then registration for redaction.
 */
#include "tarn_agents/platform/tarn_inference/credential_values.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"

#include <cstdlib>

namespace tarn_agents::tarn_inference {

namespace json = boost::json;

std::optional<std::string> env_value(const char* name) {
  // The pointer belongs to the environment and may be invalidated by later changes to it, hence
  // the copy below.
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// A member of another type, such as a number, counts as missing and raises no error.
std::optional<std::string> text_in(const json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (v && v->is_string() && !v->as_string().empty()) return std::string(v->as_string());
  return std::nullopt;
}

std::optional<std::string> api_key_of(const Credentials& credentials) {
  if (const auto* text = std::get_if<std::string>(&credentials); text && !text->empty()) return *text;
  if (const auto* map = std::get_if<json::object>(&credentials)) return text_in(*map, "api_key");
  return std::nullopt;
}

std::string require_api_key(const Credentials& credentials, const char* env_name) {
  auto key = api_key_of(credentials);
  if (!key) key = env_value(env_name);
  if (!key) {
    throw common::ValueError(std::string("The api_key client option must be set either by passing api_key to the "
                                         "client or by setting the ") +
                             env_name + " environment variable");
  }
  // Checked wherever the key came from: a variable filled from a file can easily end in a line
  // break.
  check_header_value(*key, "The API key");
  common::register_secret(*key);
  return *key;
}

void check_header_value(const std::string& value, const char* what) {
  // Either character could end the header line early. The message gives the name of the value but
  // not its content.
  if (value.find_first_of("\r\n") != std::string::npos) {
    throw common::ValueError(std::string(what) + " must not contain line breaks");
  }
}

// Order matters, as the first match wins in openai_compatible_key_variable.
const std::vector<std::pair<std::string, std::string>>& openai_compatible_service_key_variables() {
  static const common::NoDestructor<std::vector<std::pair<std::string, std::string>>> table({
      {"deepseek", "DEEPSEEK_API_KEY"},
      {"groq", "GROQ_DEEPSEEK_API_KEY"},
      {"deepinfra", "DEEPINFRA_API_KEY"},
      {"together", "TOGETHER_API_KEY"},
  });
  return *table;
}

std::string openai_compatible_key_variable(std::string_view base_url) {
  for (const auto& [service, variable] : openai_compatible_service_key_variables()) {
    // The name may occur anywhere in the address, path included; one holding both "deepseek" and
    // "groq" takes DEEPSEEK_API_KEY.
    if (base_url.find(service) != std::string_view::npos) return variable;
  }
  return OPENAI_COMPATIBLE_KEY_VARIABLE;
}

// Works on its own copy: "host/v1//" becomes "host/v1", and a text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace tarn_agents::tarn_inference
