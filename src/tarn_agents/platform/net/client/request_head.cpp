#include "tarn_agents/platform/net/client/detail/request_head.hpp"

#include "tarn_agents/platform/net/client/detail/transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace tarn_agents::net::detail {

namespace {

struct CurlUrl {
  CurlUrl() : url(curl_url()) {}
  ~CurlUrl() { curl_url_cleanup(url); }
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out = text;
    curl_free(text);
    return out;
  }
  CURLU* url;
};

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Characters an address may hold as they are: curl sends them unchanged.
bool plain_url_char(char c) {
  return is_alnum(c) || std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// A host name curl uses as written: no IPv6 literal, no trailing dot, no
// international name to convert.
bool plain_host(std::string_view host) {
  if (host.empty() || host.back() == '.' || host.front() == '.') return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return is_alnum(c) || c == '-' || c == '.'; });
}

bool token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return is_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool blank(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Fields whose presence changes what curl writes beyond passing them on.
constexpr std::array<std::string_view, 5> CURL_OWN_FIELDS = {"Host", "Content-Length", "Transfer-Encoding", "Connection",
                                                             "Expect"};

}  // namespace

std::optional<PlainTarget> plain_target(const std::string& url) {
  constexpr std::string_view scheme = "http://";
  if (url.size() <= scheme.size() || !iequals(std::string_view(url).substr(0, scheme.size()), scheme)) return std::nullopt;
  if (!std::all_of(url.begin(), url.end(), plain_url_char)) return std::nullopt;
  CurlUrl parts;
  // Parsed as curl parses an address it is given, and written back as it
  // reports it.
  if (!parts.url || curl_url_set(parts.url, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  if (parts.get(CURLUPART_USER) || parts.get(CURLUPART_PASSWORD) || parts.get(CURLUPART_OPTIONS) ||
      parts.get(CURLUPART_ZONEID))
    return std::nullopt;
  auto host = parts.get(CURLUPART_HOST);
  auto path = parts.get(CURLUPART_PATH, CURLU_URLENCODE);
  auto effective = parts.get(CURLUPART_URL);
  if (parts.get(CURLUPART_SCHEME) != "http" || !host || !plain_host(*host) || !path || !effective) return std::nullopt;
  auto port_text = parts.get(CURLUPART_PORT);
  long port = 80;
  if (port_text) {
    if (port_text->empty() || port_text->size() > 5 || (*port_text)[0] == '0' ||
        !std::all_of(port_text->begin(), port_text->end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    port = std::stol(*port_text);
    if (port > 65535) return std::nullopt;
  }
  PlainTarget target;
  target.request_target = path->empty() ? "/" : *path;
  if (auto query = parts.get(CURLUPART_QUERY, CURLU_URLENCODE)) target.request_target += "?" + *query;
  target.host_field = "Host: " + *host + (port == 80 ? "" : ":" + std::to_string(port)) + "\r\n";
  target.origin = lower(*host) + ":" + std::to_string(port);
  target.effective_url = std::move(*effective);
  return target;
}

std::optional<std::string> request_head(const PlainTarget& target, const Request& request) {
  const std::string& method = request.method;
  const bool head_only = method == "HEAD";
  if (!token(method) || (head_only && !request.body.empty())) return std::nullopt;
  const bool sends_body = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  bool has_user_agent = false, has_accept = false, has_content_type = false;
  for (const auto& field_and_value : request.headers) {
    // (Named, not bound: a lambda below reads the name.)
    const std::string& name = field_and_value.first;
    const std::string& value = field_and_value.second;
    if (!token(name)) return std::nullopt;
    const bool own = std::any_of(CURL_OWN_FIELDS.begin(), CURL_OWN_FIELDS.end(),
                                 [&](std::string_view field) { return iequals(name, field); });
    const bool user_agent = iequals(name, "User-Agent"), accept = iequals(name, "Accept"),
               content_type = iequals(name, "Content-Type");
    // A blank value asks curl to leave out a field of its own.
    if (own || ((user_agent || accept || content_type) && blank(value))) return std::nullopt;
    has_user_agent = has_user_agent || user_agent;
    has_accept = has_accept || accept;
    has_content_type = has_content_type || content_type;
  }
  std::string head;
  head.reserve(256);
  head += method;
  head += ' ';
  head += target.request_target;
  head += " HTTP/1.1\r\n";
  head += target.host_field;
  if (!has_user_agent) {
    head += "User-Agent: ";
    head += USER_AGENT;
    head += "\r\n";
  }
  if (!has_accept) head += "Accept: */*\r\n";
  for (const auto& [name, value] : request.headers) {
    if (value.empty()) {  // sent as "Name:"
      head += name;
      head += ":\r\n";
    } else if (!blank(value)) {  // a blank value is not sent
      head += name;
      head += ": ";
      head += value;
      head += "\r\n";
    }
  }
  if (sends_body) {
    head += "Content-Length: ";
    head += std::to_string(request.body.size());
    head += "\r\n";
    if (!has_content_type) head += "Content-Type: application/x-www-form-urlencoded\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace tarn_agents::net::detail
