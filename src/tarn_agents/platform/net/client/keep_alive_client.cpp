#include "tarn_agents/platform/net/keep_alive_client.hpp"

#include "tarn_agents/platform/net/client/detail/transfer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <curl/curl.h>

#include <poll.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace tarn_agents::net {

static_assert(CURL_ERROR_SIZE == 256);

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

const std::string USER_AGENT_LINE = std::string("User-Agent: ") + detail::USER_AGENT + "\r\n";

bool same_fields(const Headers& a, const Headers& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

struct UrlParts {
  ~UrlParts() { curl_url_cleanup(url); }
  std::string part(CURLUPart which) const {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return {};
    std::string out = text;
    curl_free(text);
    return out;
  }
  CURLU* url = curl_url();
};

[[noreturn]] void timed_out(std::chrono::milliseconds timeout) {
  throw common::TimeoutError("Operation timed out after " + std::to_string(timeout.count()) + " milliseconds");
}

curl_socket_t socket_of(CURL* easy) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
    throw common::ConnectionError("the connection was closed");
  return socket;
}

}  // namespace

KeepAliveClient::KeepAliveClient(KeepAliveClientOptions options) : options_(options) {}

void KeepAliveClient::cut_off(Deadline at) noexcept {
  const Deadline::rep wanted = at.time_since_epoch().count();
  Deadline::rep current = cut_off_.load();
  while (wanted < current && !cut_off_.compare_exchange_weak(current, wanted)) {
  }
}

bool KeepAliveClient::cut_off_passed() const noexcept {
  return Clock::now().time_since_epoch().count() >= cut_off_.load();
}

KeepAliveClient::Deadline KeepAliveClient::effective(Deadline deadline) const noexcept {
  return std::min(deadline, Deadline(Deadline::duration(cut_off_.load())));
}

bool KeepAliveClient::wait_for(int socket, short events, Deadline deadline) const {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(effective(deadline) - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{socket, events, 0};
    // In slices, so that a cut-off made meanwhile ends the wait soon after.
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) throw common::ConnectionError("cannot wait for the connection");
  }
}

KeepAliveClient::~KeepAliveClient() { close(); }

void KeepAliveClient::close() noexcept {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
  easy_ = nullptr;
  used_ = false;
}

void KeepAliveClient::connect(const std::string& url, Deadline deadline) {
  detail::global_init();
  CURL* easy = curl_easy_init();
  if (!easy) throw common::ConnectionError("cannot create an HTTP transfer");
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, options_.verify ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, options_.verify ? 2L : 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
  error_text_[0] = '\0';
  const CURLcode result = curl_easy_perform(easy);
  if (result != CURLE_OK) {
    std::exception_ptr failure = detail::curl_failure(result, easy, error_text_, url);
    curl_easy_cleanup(easy);
    std::rethrow_exception(failure);
  }
  easy_ = easy;
  used_ = false;
}

void KeepAliveClient::use_url(const std::string& url) {
  // The request line and Host field as curl writes them: the port only
  // when it is not the scheme's own.
  UrlParts parts;
  std::string origin;
  url_.clear();
  request_line_.clear();
  head_ready_ = false;
  if (curl_url_set(parts.url, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    const std::string scheme = parts.part(CURLUPART_SCHEME);
    const std::string host = parts.part(CURLUPART_HOST);
    const std::string port = parts.part(CURLUPART_PORT);
    const std::string query = parts.part(CURLUPART_QUERY);
    std::string path = parts.part(CURLUPART_PATH);
    if (path.empty()) path = "/";
    const bool default_port = port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    request_line_ = "POST " + path + (query.empty() ? "" : "?" + query) + " HTTP/1.1\r\n";
    host_field_ = "Host: " + host + (default_port ? "" : ":" + port) + "\r\n";
    origin = scheme + "://" + host + ":" + port;
    url_ = url;
  }
  // Another service (or an address curl will refuse): another connection.
  if (origin.empty() || origin != origin_) close();
  origin_ = std::move(origin);
}

void KeepAliveClient::write_head(const Headers& headers) {
  if (head_ready_) return;
  bool has_host = false, has_accept = false, has_user_agent = false;
  for (const auto& field : headers) {
    has_host = has_host || iequals(field.first, "Host");
    has_accept = has_accept || iequals(field.first, "Accept");
    has_user_agent = has_user_agent || iequals(field.first, "User-Agent");
  }
  std::string head = request_line_;
  if (!has_host) head += host_field_;
  if (!has_accept) head += "Accept: */*\r\n";
  for (const auto& [name, value] : headers) {
    if (iequals(name, "Content-Length")) continue;  // the client writes the body's own
    head += name;
    head += value.empty() ? ":" : ": ";
    head += value;
    head += "\r\n";
  }
  if (!has_user_agent) head += USER_AGENT_LINE;
  head += "Content-Length: ";
  headers_ = headers;
  head_ = std::move(head);
  head_ready_ = true;
}

void KeepAliveClient::send_all(std::string_view bytes, Deadline deadline) {
  CURL* easy = static_cast<CURL*>(easy_);
  while (!bytes.empty()) {
    std::size_t sent = 0;
    const CURLcode result = curl_easy_send(easy, bytes.data(), bytes.size(), &sent);
    if (result == CURLE_AGAIN) {
      if (!wait_for(socket_of(easy), POLLOUT, deadline)) timed_out(options_.timeout);
      continue;
    }
    if (result != CURLE_OK) throw common::ConnectionError(std::string("Send failure: ") + curl_easy_strerror(result));
    bytes.remove_prefix(sent);
  }
}

bool KeepAliveClient::exchange(std::string_view request, Deadline deadline, bool reused, Response& response) {
  CURL* easy = static_cast<CURL*>(easy_);
  try {
    send_all(request, deadline);
  } catch (const common::ConnectionError&) {
    if (reused) return false;
    throw;
  }
  std::optional<http::response_parser<http::string_body>> parser;
  parser.emplace();
  parser->body_limit(options_.max_response_bytes);
  parser->eager(true);
  std::string pending;  // bytes received and not yet parsed
  bool received_any = false;
  char chunk[16384];
  for (;;) {
    std::size_t n = 0;
    const CURLcode result = curl_easy_recv(easy, chunk, sizeof chunk, &n);
    if (result == CURLE_AGAIN) {
      if (!wait_for(socket_of(easy), POLLIN, deadline)) timed_out(options_.timeout);
      continue;
    }
    boost::system::error_code ec;
    if (result != CURLE_OK || n == 0) {
      if (!received_any && reused) return false;  // the server had closed the kept connection
      if (result == CURLE_OK) parser->put_eof(ec);  // an answer that ends with the connection
      if (result != CURLE_OK || ec || !parser->is_done())
        throw common::ConnectionError("the connection closed before the answer was complete");
      break;
    }
    received_any = true;
    pending.append(chunk, n);
    while (!pending.empty()) {
      const std::size_t used = parser->put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      if (ec == http::error::need_more || (!ec && used == 0 && !parser->is_done())) {
        ec = {};
        break;
      }
      if (ec == http::error::body_limit)
        throw common::ConnectionError("response body exceeds " + std::to_string(options_.max_response_bytes) + " bytes");
      if (ec) throw common::ConnectionError("invalid HTTP answer: " + ec.message());
      if (parser->is_done()) {
        const int status = parser->get().result_int();
        if (status < 100 || status >= 200 || status == 101) break;
        parser.emplace();  // an interim answer: the final one follows
        parser->body_limit(options_.max_response_bytes);
        parser->eager(true);
      }
    }
    if (parser->is_done() && (parser->get().result_int() >= 200 || parser->get().result_int() == 101)) break;
  }
  auto& message = parser->get();
  response.status = message.result_int();
  for (const auto& field : message) response.headers.add(std::string(field.name_string()), std::string(field.value()));
  response.body = std::move(message.body());
  if (!message.keep_alive()) close();
  return true;
}

Response KeepAliveClient::post(const std::string& url, std::string_view body, const Headers& headers) {
  if (cut_off_passed()) throw common::TimeoutError("the client was cut off before the request was sent");
  const Deadline deadline = effective(Clock::now() + options_.timeout);
  if (!head_ready_ || !same_fields(headers, headers_)) {
    detail::check_headers(headers);  // before anything is sent or opened
    head_ready_ = false;
  }
  if (url != url_ || url_.empty()) use_url(url);
  for (int attempt = 0;; ++attempt) {
    const bool reused = easy_ != nullptr && used_;
    if (!easy_) connect(url, deadline);  // fails as curl fails for a bad address
    if (request_line_.empty()) throw common::ValueError("URL rejected: '" + url + "'");
    write_head(headers);
    request_ = head_;
    request_ += std::to_string(body.size());
    request_ += "\r\n\r\n";
    request_ += body;
    used_ = true;
    Response response;
    bool answered = false;
    try {
      answered = exchange(request_, deadline, reused && attempt == 0, response);
    } catch (...) {
      close();  // the connection is in an unknown state
      throw;
    }
    if (answered) {
      response.url = url;
      return response;
    }
    close();  // closed by the server while idle: once more on a new connection
  }
}

}  // namespace tarn_agents::net
