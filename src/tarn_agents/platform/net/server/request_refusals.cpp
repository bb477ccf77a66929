#include "tarn_agents/platform/net/server/detail/request_refusals.hpp"

#include "tarn_agents/platform/net/headers.hpp"
#include "tarn_agents/platform/net/server/detail/server_core.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

namespace tarn_agents::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Whether `c` may stand in a Host field's value: uri-host [ ":" port ]
// (RFC 9110 7.2, RFC 3986 3.2.2), its bytes past ASCII let through as a
// name some clients send unencoded.
bool host_character(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) return true;
  return std::string_view("-._~%!$&'()*+,;=:[]").find(static_cast<char>(c)) != std::string_view::npos;
}

// Why `value`, a Host field's or an absolute-form target's authority
// (`what` names which), is not a host and an optional port: whitespace,
// user info (RFC 9110 4.2.4: an error in an http URI, and what a reader
// that stops at the "@" would take for another host), or a character no
// host and port has. `host_required`: an empty host is refused too (RFC
// 9110 4.2.1: an http URI with an empty host is invalid), where a Host
// field may be empty.
std::optional<std::string> authority_fault(std::string_view value, const std::string& what, bool host_required) {
  if (value.find_first_of(" \t") != std::string_view::npos) return what + " holds whitespace";
  if (value.find('@') != std::string_view::npos) return what + " holds user info (\"@\"), which the server does not take";
  if (!std::all_of(value.begin(), value.end(), [](char c) { return host_character(static_cast<unsigned char>(c)); }))
    return what + " is not a host and port";
  if (host_required && (value.empty() || value.starts_with(':') || value.starts_with("[]")))
    return what + " has an empty host";
  return std::nullopt;
}

// Why the request's Host is refused (RFC 9112 3.2): missing from an
// HTTP/1.1 request (an absolute-form target's authority replaces its value,
// not its presence), repeated, or not a host; and the authority of an
// absolute-form target, which stands in for it, checked alike. A front end
// that routes on one Host while the application reads another is host
// confusion.
std::optional<std::string> host_fault(const RequestParser& parser) {
  const std::string* host = nullptr;
  for (const auto& [name, value] : parser.fields()) {
    if (!iequals(name, "Host")) continue;
    if (host) return "the request has more than one Host field";
    host = &value;
  }
  if (!host && parser.head().version >= 11) return "the request has no Host field";
  if (host) {
    if (auto why = authority_fault(*host, "the request's Host field", false)) return why;
  }
  if (const auto absolute = split_absolute_form(parser.target()))
    return authority_fault(absolute->first, "the authority of the request's target", true);
  return std::nullopt;
}

// Why the request line is refused for what it asks (RFC 9112 3.2, RFC 9110
// 9.3.6): CONNECT, since the server tunnels nothing (a 2xx would make the
// connection a tunnel to a proxy in front, which then passes on unread what
// this server would read as requests), and a target in a form the method
// does not take. Methods are case-sensitive (RFC 9110 9.1).
std::optional<Refusal> request_line_fault(const RequestParser& parser) {
  if (parser.method() == "CONNECT") return Refusal{501, "the server tunnels nothing, so it does not serve CONNECT"};
  const std::string_view target = parser.target();
  if (target.starts_with('/') || absolute_scheme_length(target) > 0) return std::nullopt;
  if (target == "*" && parser.method() == "OPTIONS") return std::nullopt;
  return Refusal{400, "the request's target is neither a path nor an absolute http or https URL"};
}

Refusal body_too_large(const ServerOptions& options) {
  return Refusal{413, "the request body is larger than the " + std::to_string(options.body_limit) +
                          " bytes the server takes"};
}

}  // namespace

std::optional<Refusal> refusal_of_head(const RequestParser& parser) {
  if (auto refusal = request_line_fault(parser)) return refusal;
  if (auto why = host_fault(parser)) return Refusal{400, std::move(*why)};
  return std::nullopt;
}

Refusal refusal_of_fault(const RequestParser& parser) { return Refusal{parser.fault_status(), parser.fault()}; }

std::optional<Refusal> refusal_of(boost::system::error_code ec, const ServerOptions& options) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
      ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
    return std::nullopt;
  if (ec == http::error::header_limit)
    return Refusal{431, "the header block is larger than the " + std::to_string(options.header_limit) +
                            " bytes the server takes"};
  if (ec == http::error::body_limit) return body_too_large(options);
  if (ec == http::error::buffer_overflow)
    return Refusal{400, "the request needs more than the " + std::to_string(read_buffer_limit(options)) +
                            " bytes the server holds unparsed"};
  return Refusal{400, "the request is not HTTP/1.1 the server can read (" + ec.message() + ")"};
}

}  // namespace tarn_agents::net::detail
