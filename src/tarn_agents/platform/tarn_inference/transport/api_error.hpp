#pragma once
// Errors reported by a model provider, with the provider's own
// message, so that a caller sees why the call was refused.

#include "tarn_agents/platform/common/errors.hpp"

#include <string>

namespace tarn_agents::tarn_inference::transport {

class ApiError : public common::RuntimeError {
 public:
  // Message: "Error code: {status} - {provider message}"; the provider
  // message alone for status 0, an error inside an answer that came with
  // status 200 (in a stream, or as the body), which has no status of its own.
  // Every credential the library holds is redacted from the provider message
  // (common/secret_redaction.hpp), which is then cut to 4,000 characters
  // ("..." marks a cut); type and code to 200.
  ApiError(int status, std::string provider_message, std::string type = {}, std::string code = {});
  const char* kind() const noexcept override { return "APIStatusError"; }

  int status() const noexcept { return status_; }
  const std::string& provider_message() const noexcept { return provider_message_; }
  const std::string& type() const noexcept { return type_; }
  const std::string& code() const noexcept { return code_; }

 private:
  struct Redacted {};
  ApiError(int status, std::string provider_message, std::string type, std::string code, Redacted);

  int status_;
  std::string provider_message_;
  std::string type_;
  std::string code_;
};

// The error for a refused request: the provider's message from the body
// ({"error": {"message", "type", "code"}}, {"error": "..."}, {"message": ...}
// or {"detail": ...}), else the start of the body, else the reason phrase.
ApiError api_error_from_response(int status, const std::string& body);

}  // namespace tarn_agents::tarn_inference::transport
