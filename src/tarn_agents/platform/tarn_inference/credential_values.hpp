#pragma once
// Reading what a provider needs from the credentials, the configuration and
// the environment, with errors that name the missing variable or field.

#include "tarn_agents/platform/tarn_inference/lm_invoker_config.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn_agents::tarn_inference {

// The environment variable when set and not empty.
std::optional<std::string> env_value(const char* name);

// A non-empty text member of a map.
std::optional<std::string> text_in(const boost::json::object& obj, std::string_view key);

// The API key of the credentials: the text itself, or the map's "api_key".
std::optional<std::string> api_key_of(const Credentials& credentials);

// The credentials' API key, else the variable `env_name`; ValueError naming
// the variable when neither is there or the key holds a line break. The key
// is registered for redaction (common/secret_redaction.hpp), as is every
// credential an endpoint is resolved with.
std::string require_api_key(const Credentials& credentials, const char* env_name);

// ValueError when a header value (`what` names it) holds a line break.
void check_header_value(const std::string& value, const char* what);

std::string without_trailing_slashes(std::string url);

// The key of an OpenAI-compatible endpoint comes from the variable of the
// first service whose key text is part of the endpoint's address
// (case-sensitive, in this order), else from OPENAI_COMPATIBLE_API_KEY. The
// invoker builder and the agents' credentials manager read it by this one rule.
inline constexpr const char* OPENAI_COMPATIBLE_KEY_VARIABLE = "OPENAI_COMPATIBLE_API_KEY";
const std::vector<std::pair<std::string, std::string>>& openai_compatible_service_key_variables();
std::string openai_compatible_key_variable(std::string_view base_url);

}  // namespace tarn_agents::tarn_inference
