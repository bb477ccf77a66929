#pragma once
// JSON-RPC 2.0 envelopes of the A2A protocol: requests, responses (a result or
// an error, never both), the error codes and the method names.

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarn_agents::a2a {

namespace json = boost::json;

namespace method {
inline constexpr std::string_view MESSAGE_SEND = "message/send";
inline constexpr std::string_view MESSAGE_STREAM = "message/stream";
inline constexpr std::string_view TASKS_GET = "tasks/get";
inline constexpr std::string_view TASKS_CANCEL = "tasks/cancel";
inline constexpr std::string_view TASKS_RESUBSCRIBE = "tasks/resubscribe";
}  // namespace method

namespace error_code {
inline constexpr std::int64_t PARSE_ERROR = -32700;
inline constexpr std::int64_t INVALID_REQUEST = -32600;
inline constexpr std::int64_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int64_t INVALID_PARAMS = -32602;
inline constexpr std::int64_t INTERNAL_ERROR = -32603;
inline constexpr std::int64_t TASK_NOT_FOUND = -32001;
inline constexpr std::int64_t TASK_NOT_CANCELABLE = -32002;
inline constexpr std::int64_t PUSH_NOTIFICATION_NOT_SUPPORTED = -32003;
inline constexpr std::int64_t UNSUPPORTED_OPERATION = -32004;
inline constexpr std::int64_t CONTENT_TYPE_NOT_SUPPORTED = -32005;
inline constexpr std::int64_t INVALID_AGENT_RESPONSE = -32006;
inline constexpr std::int64_t AUTHENTICATED_EXTENDED_CARD_NOT_CONFIGURED = -32007;
}  // namespace error_code

struct JsonRpcError {
  std::int64_t code = error_code::INTERNAL_ERROR;
  std::string message;
  std::optional<json::value> data;

  static JsonRpcError from_json(const json::value& value, const std::string& path = "error");
  json::object to_json() const;
};

// A request id is a string, an integer or null.
bool is_valid_request_id(const json::value& id) noexcept;

struct JsonRpcRequest {
  json::value id;  // string, integer or null
  std::string method;
  std::optional<json::object> params;

  // Checks "jsonrpc" is "2.0", "method" a string, "id" a valid id and
  // "params" an object; each failure names its field.
  static JsonRpcRequest from_json(const json::value& value);
  json::object to_json() const;
};

// A response as received: exactly one of `result` and `error`.
struct JsonRpcResponse {
  json::value id;
  std::optional<json::value> result;
  std::optional<JsonRpcError> error;

  bool is_success() const noexcept { return !error.has_value(); }

  static JsonRpcResponse success(json::value id, json::value result);
  static JsonRpcResponse failure(json::value id, JsonRpcError error);
  // The result is moved out of `value`, not copied.
  static JsonRpcResponse from_json(json::value value);
  json::object to_json() const;
};

// The error a peer answered with, raised when its result is asked for.
class JsonRpcErrorResponse : public common::RuntimeError {
 public:
  explicit JsonRpcErrorResponse(const JsonRpcError& error)
      : common::RuntimeError("JSON-RPC error " + std::to_string(error.code) + ": " + error.message),
        code(error.code) {}
  std::int64_t code;
};

// A response whose result has been parsed into `T`. A response carrying
// `error` is not a success: `result()` then throws JsonRpcErrorResponse with
// the peer's code and message; `error()` of a success is a logic error.
template <class T>
struct Response {
  json::value id;
  std::variant<T, JsonRpcError> body;

  bool is_success() const noexcept { return body.index() == 0; }
  const T& result() const {
    if (const auto* value = std::get_if<0>(&body)) return *value;
    throw JsonRpcErrorResponse(std::get<1>(body));
  }
  T& result() {
    if (auto* value = std::get_if<0>(&body)) return *value;
    throw JsonRpcErrorResponse(std::get<1>(body));
  }
  const JsonRpcError& error() const { return std::get<1>(body); }
};

}  // namespace tarn_agents::a2a
