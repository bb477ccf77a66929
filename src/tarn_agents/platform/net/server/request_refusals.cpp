#include "tarn_agents/platform/net/server/detail/request_refusals.hpp"

#include "tarn_agents/platform/net/detail/http_chars.hpp"
#include "tarn_agents/platform/net/headers.hpp"
#include "tarn_agents/platform/net/server/detail/server_core.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

namespace tarn_agents::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Whether `c` may stand in a registered name (RFC 3986 3.2.2: unreserved,
// sub-delims, and "%" opening pct-encoded), its bytes past ASCII let
// through as a name some clients send unencoded.
bool reg_name_character(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) return true;
  return std::string_view("-._~%!$&'()*+;=").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is an IP literal's inside (RFC 3986 3.2.2): an IPv6
// address as inet_pton reads one (no zone), or IPvFuture, "v" 1*HEXDIG "."
// 1*( unreserved / sub-delims / ":" ).
bool ip_literal(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == text.size()) return false;
    for (const char c : text.substr(1, dot - 1))
      if (hex_value(static_cast<unsigned char>(c)) < 0) return false;
    for (const char c : text.substr(dot + 1)) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x80 || c == '%' || (!reg_name_character(u) && c != ':')) return false;
    }
    return true;
  }
  in6_addr address;
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// Why `value`, a Host field's or an absolute-form target's authority
// (`what` names which), is not a host and an optional port by its grammar
// (RFC 9110 7.2, RFC 3986 3.2.2-3.2.3): a list of hosts; whitespace; user
// info (RFC 9110 4.2.4: an error in an http URI, and what a reader that
// stops at the "@" would take for another host); a bracket that does not
// enclose an IP literal at the host's start, or an IP literal that is no
// IPv6 address or IPvFuture; a "%" not opening two hexadecimal digits; a
// character no registered name has; a port that is not digits (an empty
// port after ":" is taken, as RFC 3986 3.2.3 has it). `host_required`: an
// empty host is refused too (RFC 9110 4.2.1: an http URI with an empty
// host is invalid), where a Host field may be empty.
std::optional<std::string> authority_fault(std::string_view value, const std::string& what, bool host_required) {
  // A comma joins field lines into a list (RFC 9110 5.3): no host has one
  // in HTTP, so it names more than one host.
  if (value.find(',') != std::string_view::npos) return what + " names more than one host";
  if (value.find_first_of(" \t") != std::string_view::npos) return what + " holds whitespace";
  if (value.find('@') != std::string_view::npos)
    return what + " holds user info (\"@\"), which the server does not take";
  std::string_view host = value;
  std::string_view port;
  bool has_port = false;
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return what + " has a \"[\" that no \"]\" closes";
    if (!ip_literal(value.substr(1, close - 1)))
      return what + " has an IP literal that is neither an IPv6 address nor IPvFuture";
    host = value.substr(0, close + 1);
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return what + " has something other than a port after its IP literal";
    has_port = !rest.empty();
    if (has_port) port = rest.substr(1);
  } else {
    const std::size_t colon = value.find(':');
    if (colon != std::string_view::npos) {
      host = value.substr(0, colon);
      port = value.substr(colon + 1);
      has_port = true;
    }
    if (host.find_first_of("[]") != std::string_view::npos)
      return what + " has a \"[\" or \"]\" that does not enclose an IP literal at its start";
    for (std::size_t at = 0; at < host.size(); ++at) {
      const auto c = static_cast<unsigned char>(host[at]);
      if (!reg_name_character(c)) return what + " is not a host and port";
      if (c == '%' && (at + 2 >= host.size() || hex_value(static_cast<unsigned char>(host[at + 1])) < 0 ||
                       hex_value(static_cast<unsigned char>(host[at + 2])) < 0))
        return what + " has a \"%\" that two hexadecimal digits do not follow";
    }
  }
  if (has_port && !std::all_of(port.begin(), port.end(), is_digit))
    return what + " has a port that is not digits alone";
  if (host_required && host.empty()) return what + " has an empty host";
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
