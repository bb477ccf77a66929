#include "tarn_agents/platform/net/client/detail/transfer.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/net/client/detail/curl_transfer.hpp"
#include "tarn_agents/platform/net/client/detail/direct_transfer.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

namespace tarn_agents::net::detail {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The proxy for an http:// address that curl would miss. Curl reads only the
// lower-case http_proxy for such addresses (a CGI request can set HTTP_PROXY
// through its "Proxy:" header); our proxy rules take HTTP_PROXY too when
// http_proxy is unset, except inside a CGI request (REQUEST_METHOD set). An
// http_proxy set to nothing still means no proxy. no_proxy / NO_PROXY keep
// applying: curl checks them for a proxy it is given as well.
std::optional<std::string> upper_case_http_proxy(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size() || !iequals(url.substr(0, scheme.size()), scheme)) return std::nullopt;
  if (std::getenv("http_proxy") || std::getenv("REQUEST_METHOD")) return std::nullopt;
  const char* upper = std::getenv("HTTP_PROXY");
  if (!upper || !*upper) return std::nullopt;
  return std::string(upper);
}

namespace {

// CR or LF would end the header line early and start another one (a value
// with a trailing newline from a key file, or an injected header); NUL would
// cut it. The value is never quoted: it may be a secret.
bool breaks_header_line(std::string_view text) {
  // A plain loop: find_first_of searches the three characters for every one.
  return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

void check_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (breaks_header_line(name)) throw common::ValueError("Invalid header name " + common::py_repr_string(name));
    if (breaks_header_line(value)) throw common::ValueError("Invalid header value for '" + name + "'");
  }
}

std::exception_ptr curl_failure(CURLcode result, CURL* easy, const char* error_text, const std::string& url) {
  std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(result));
  long os_error = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
  if (os_error != 0) text += " (" + std::system_category().message(static_cast<int>(os_error)) + ")";
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return std::make_exception_ptr(common::TimeoutError(text));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return std::make_exception_ptr(common::ValueError(text + ": '" + url + "'"));
    default:
      return std::make_exception_ptr(common::ConnectionError(text));
  }
}

std::exception_ptr stall_failure(std::chrono::milliseconds timeout) {
  auto seconds = std::chrono::duration<double>(timeout).count();
  char text[96];
  std::snprintf(text, sizeof text, "timed out: no progress for %g s", seconds);
  return std::make_exception_ptr(common::TimeoutError(text));
}

bool is_idempotent(std::string_view method) noexcept { return method != "POST" && method != "PATCH"; }

common::ConnectionError closed_after_sending(std::string_view method, std::string_view how) {
  return common::ConnectionError("the server closed the connection (" + std::string(how) +
                                 ") after the request was sent, before any answer, so it may have been processed; a " +
                                 std::string(method) + " is not sent again");
}

std::optional<std::chrono::seconds> announced_idle_limit(const Headers& headers) {
  const auto value = headers.get("Keep-Alive");
  if (!value) return std::nullopt;
  std::string_view rest = *value;
  while (!rest.empty()) {
    const std::size_t comma = std::min(rest.find(','), rest.size());
    std::string_view parameter = rest.substr(0, comma);
    rest.remove_prefix(std::min(comma + 1, rest.size()));
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = parameter.substr(0, equals);
    std::string_view number = parameter.substr(equals + 1);
    auto trim = [](std::string_view& text) {
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    };
    trim(name);
    trim(number);
    if (!iequals(name, "timeout")) continue;
    long long seconds = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
    if (error != std::errc() || end != number.data() + number.size() || seconds < 0) return std::nullopt;
    return std::chrono::seconds(std::max(seconds - 1, 0LL));
  }
  return std::nullopt;
}

std::string naming_request(std::string_view failure, std::string_view method, std::string_view url) {
  std::string text(failure);
  text.append(" (").append(method).append(" ");
  if (auto parsed = boost::urls::parse_uri(url)) {
    text.append(parsed->scheme()).append("://").append(parsed->encoded_host_and_port());
    text.append(parsed->encoded_path().empty() ? std::string_view("/") : std::string_view(parsed->encoded_path()));
  } else {
    text.append(url.substr(0, url.find_first_of("?#")));
  }
  return text + ")";
}

void rethrow_naming_request(std::string_view method, std::string_view url) {
  try {
    throw;
  } catch (const common::TimeoutError& e) {
    throw common::TimeoutError(naming_request(e.what(), method, url));
  } catch (const common::ConnectionError& e) {
    throw common::ConnectionError(naming_request(e.what(), method, url));
  }
}

std::shared_ptr<Transfer> make_transfer(aio::executor ex, const ClientOptions& options, SharedRequest request) {
  if (auto target = DirectTransfer::target_for(ex, options, *request))
    return std::make_shared<DirectTransfer>(ex, options, std::move(request), std::move(target));
  return std::make_shared<CurlTransfer>(ex, options, std::move(request));
}

}  // namespace tarn_agents::net::detail
