#pragma once
// What the client writes itself for a plain http:// request: the request
// head byte for byte as curl writes it (request line, Host, User-Agent,
// Accept, the given fields in order, Content-Length and a default
// Content-Type for a body), for the requests whose every part follows the
// common rules. Anything else (user info in the address, a host or
// character curl would rewrite, a field curl treats specially) is left to
// curl, which returns nothing here.

#include "tarn_agents/platform/net/client.hpp"

#include <optional>
#include <string>

namespace tarn_agents::net::detail {

struct PlainTarget {
  std::string origin;          // "host:port", the host in lower case: the connections that may carry it
  std::string request_target;  // path and query
  std::string host_field;      // "Host: ...\r\n"
  std::string effective_url;   // the address as curl reports it
};

// The target of an http:// address, or nothing when curl must send to it.
std::optional<PlainTarget> plain_target(const std::string& url);

// The request's head (up to and with the empty line), or nothing when a
// field or the method needs curl.
std::optional<std::string> request_head(const PlainTarget& target, const Request& request);

}  // namespace tarn_agents::net::detail
