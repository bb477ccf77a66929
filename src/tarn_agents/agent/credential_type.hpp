#pragma once
// The forms in which language-model credentials are given.

#include <string_view>

namespace tarn_agents {

enum class CredentialType {
  API_KEY,  // "api_key": an API key as text
  FILE,     // "file": the path of a credentials file
  DICT,     // "dict": a map of credential fields
};

std::string_view to_string(CredentialType type) noexcept;
// The member for a text value; any other text is a ValueError.
CredentialType credential_type_from_string(std::string_view text);

inline bool operator==(CredentialType type, std::string_view text) noexcept { return to_string(type) == text; }

}  // namespace tarn_agents
