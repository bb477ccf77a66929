#pragma once
// JSON-RPC 2.0 as MCP uses it: protocol revisions, error codes, message
// builders and the classification of an incoming message.

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn_agents::mcp {

// The revision a client asks for first; a server answering with one of the
// others below is accepted too.
inline constexpr std::string_view LATEST_PROTOCOL_VERSION = "2025-06-18";
inline constexpr std::array<std::string_view, 3> SUPPORTED_PROTOCOL_VERSIONS = {"2025-06-18", "2025-03-26",
                                                                               "2024-11-05"};
bool is_supported_protocol_version(std::string_view version) noexcept;

// The largest message a transport takes; a longer line, body or event fails
// the exchange (message_too_large) instead of filling the memory.
inline constexpr std::size_t DEFAULT_MAX_MESSAGE_BYTES = 4 * 1024 * 1024;

inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;

// A failure of the protocol: an error answer from the peer (with its code),
// or a message that breaks the protocol (code 0).
class McpError : public common::Error {
 public:
  explicit McpError(const std::string& message, int code = 0, boost::json::value data = nullptr)
      : common::Error(message), code_(code), data_(std::move(data)) {}
  const char* kind() const noexcept override { return "McpError"; }
  int code() const noexcept { return code_; }
  const boost::json::value& data() const noexcept { return data_; }

 private:
  int code_;
  boost::json::value data_;
};

// The one error every transport raises for a message over its limit:
// "{where} sent a message larger than the limit of {limit} bytes (max_message_bytes)".
McpError message_too_large(const std::string& where, std::size_t limit);

// The server no longer knows the session a message carried (HTTP 404): the
// client may start a new session and send `message` again in it.
class SessionNotFoundError : public common::ConnectionError {
 public:
  SessionNotFoundError(const std::string& text, boost::json::object message)
      : common::ConnectionError(text), message_(std::move(message)) {}
  // The message that was refused, taken out.
  boost::json::object take_message() noexcept { return std::move(message_); }

 private:
  boost::json::object message_;
};

boost::json::object make_request(std::int64_t id, std::string_view method, boost::json::object params = {});
boost::json::object make_notification(std::string_view method, boost::json::object params = {});
boost::json::object make_result(boost::json::value id, boost::json::value result);
boost::json::object make_error(boost::json::value id, int code, std::string_view message);

enum class MessageKind { request, notification, result, error, invalid };

// What a message is, by its members: "method" with an "id" is a request,
// without one a notification; "result" or "error" with an "id" an answer.
MessageKind classify(const boost::json::value& message) noexcept;

// A message's text, without the credentials the library holds, cut to
// `limit` characters (code points) with "..." after a cut, for error texts
// and logs (common::redacted_excerpt).
std::string excerpt(std::string_view text, std::size_t limit = 200);

}  // namespace tarn_agents::mcp
