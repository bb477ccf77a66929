#include "tarn_agents/platform/objstore/endpoint.hpp"

#include <charconv>

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::objstore {

namespace {

[[noreturn]] void refuse(std::string_view endpoint, const std::string& why) {
  throw common::ValueError("Invalid object storage endpoint '" + std::string(endpoint) + "': " + why +
                           " (expected host[:port]; the scheme follows `secure`)");
}

}  // namespace

Endpoint parse_endpoint(std::string_view endpoint, bool secure) {
  if (endpoint.empty()) refuse(endpoint, "it is empty");
  if (endpoint.find("://") != std::string_view::npos) refuse(endpoint, "a scheme is not allowed");
  for (unsigned char c : endpoint) {
    if (c <= ' ' || c == 0x7F) refuse(endpoint, "blanks and control characters are not allowed");
    if (c == '/' || c == '?' || c == '#') refuse(endpoint, "a path or query is not allowed");
    if (c == '@') refuse(endpoint, "credentials are not allowed in the endpoint");
  }
  std::string_view host = endpoint;
  std::string_view port;
  if (endpoint.front() == '[') {
    const std::size_t close = endpoint.find(']');
    if (close == std::string_view::npos) refuse(endpoint, "an IPv6 address lacks its closing ']'");
    host = endpoint.substr(0, close + 1);
    const std::string_view rest = endpoint.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') refuse(endpoint, "unexpected text after the IPv6 address");
      port = rest.substr(1);
      if (port.empty()) refuse(endpoint, "the port is empty");
    }
    if (host.size() <= 2) refuse(endpoint, "the host is empty");
  } else {
    const std::size_t colon = endpoint.find(':');
    if (colon != std::string_view::npos) {
      if (endpoint.find(':', colon + 1) != std::string_view::npos)
        refuse(endpoint, "an IPv6 address must be written in brackets");
      host = endpoint.substr(0, colon);
      port = endpoint.substr(colon + 1);
      if (port.empty()) refuse(endpoint, "the port is empty");
    }
    if (host.empty()) refuse(endpoint, "the host is empty");
  }
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      refuse(endpoint, "the port must be a number from 1 to 65535");
    if ((secure && value == 443) || (!secure && value == 80)) port = {};
  }
  Endpoint result;
  result.host = std::string(host);
  if (!port.empty()) result.host += ":" + std::string(port);
  result.base_url = std::string(secure ? "https://" : "http://") + std::string(endpoint);
  return result;
}

}  // namespace tarn_agents::objstore
