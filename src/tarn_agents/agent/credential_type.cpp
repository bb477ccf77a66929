#include "tarn_agents/agent/credential_type.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <string>

namespace tarn_agents {

std::string_view to_string(CredentialType type) noexcept {
  switch (type) {
    case CredentialType::API_KEY:
      return "api_key";
    case CredentialType::FILE:
      return "file";
    case CredentialType::DICT:
      return "dict";
  }
  return "api_key";
}

CredentialType credential_type_from_string(std::string_view text) {
  for (auto type : {CredentialType::API_KEY, CredentialType::FILE, CredentialType::DICT}) {
    if (to_string(type) == text) return type;
  }
  throw common::ValueError("'" + std::string(text) + "' is not a valid CredentialType");
}

}  // namespace tarn_agents
