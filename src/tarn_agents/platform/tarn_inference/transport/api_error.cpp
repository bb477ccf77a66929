#include "tarn_agents/platform/tarn_inference/transport/api_error.hpp"

#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/net/headers.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents::tarn_inference::transport {

namespace json = boost::json;

namespace {

std::string text_value(const json::value* v) {
  if (!v || v->is_null()) return {};
  if (v->is_string()) return std::string(v->as_string());
  return common::json_text(*v);
}

// Bodies that are not the provider's error record are shown only in part.
constexpr std::size_t BODY_PREVIEW_CODE_POINTS = 500;

// The provider's own message goes on into task statuses and log lines: one
// of megabytes is shown in part too, if less tightly, since it is meant to be
// read. Type and code are short names, bounded all the same.
constexpr std::size_t MESSAGE_CODE_POINTS = 4000;
constexpr std::size_t NAME_CODE_POINTS = 200;

std::string error_text(int status, const std::string& provider_message) {
  if (status == 0) return provider_message;
  return "Error code: " + std::to_string(status) + " - " + provider_message;
}

}  // namespace

// A provider may echo the caller's key in its message (some do, in 401
// answers): no credential the library holds goes out in the error. The cut
// comes after the redaction, so that no part of a key is left at its end.
ApiError::ApiError(int status, std::string provider_message, std::string type, std::string code)
    : ApiError(status, common::redacted_excerpt(provider_message, MESSAGE_CODE_POINTS, "..."),
               common::redacted_excerpt(type, NAME_CODE_POINTS, "..."),
               common::redacted_excerpt(code, NAME_CODE_POINTS, "..."), Redacted{}) {}

ApiError::ApiError(int status, std::string provider_message, std::string type, std::string code, Redacted)
    : common::RuntimeError(error_text(status, provider_message)),
      status_(status),
      provider_message_(std::move(provider_message)),
      type_(std::move(type)),
      code_(std::move(code)) {}

ApiError api_error_from_response(int status, const std::string& body) {
  boost::system::error_code ec;
  auto parsed = common::parse_json(body, ec);
  if (!ec && parsed.is_object()) {
    const auto& obj = parsed.as_object();
    if (const auto* error = obj.if_contains("error")) {
      if (error->is_object()) {
        const auto& e = error->as_object();
        auto message = text_value(e.if_contains("message"));
        if (!message.empty()) {
          return ApiError(status, message, text_value(e.if_contains("type")), text_value(e.if_contains("code")));
        }
      } else if (error->is_string() && !error->as_string().empty()) {
        return ApiError(status, std::string(error->as_string()));
      }
    }
    for (std::string_view key : {"message", "detail"}) {
      auto message = text_value(obj.if_contains(key));
      if (!message.empty()) return ApiError(status, message);
    }
  }
  if (!body.empty()) return ApiError(status, common::redacted_excerpt(body, BODY_PREVIEW_CODE_POINTS));
  return ApiError(status, std::string(net::reason_phrase(status)));
}

}  // namespace tarn_agents::tarn_inference::transport
