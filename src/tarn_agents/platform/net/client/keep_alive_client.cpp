#include "tarn_agents/platform/net/keep_alive_client.hpp"

#include "tarn_agents/platform/net/client/detail/answer_reader.hpp"
#include "tarn_agents/platform/net/client/detail/reuse_rules.hpp"
#include "tarn_agents/platform/net/client/detail/transfer.hpp"

#include "tarn_agents/platform/aio/forked_child.hpp"

#include <curl/curl.h>

#include <poll.h>

#include <algorithm>
#include <memory>
#include <new>

namespace tarn_agents::net {

static_assert(CURL_ERROR_SIZE == 256);

using Clock = std::chrono::steady_clock;

namespace {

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

bool KeepAliveClient::parents_connection() const noexcept {
  return easy_ && opened_in_ != aio::process_generation();
}

void KeepAliveClient::leave_to_the_parent() noexcept {
  try {
    aio::LeftToTheParent left;
    std::move(left).keep(std::shared_ptr<const void>(std::shared_ptr<const void>(), easy_));
  } catch (const std::bad_alloc&) {
    // Not kept: unreachable from then on, yet never freed nor used.
  }
  easy_ = nullptr;
}

void KeepAliveClient::close() noexcept {
  if (parents_connection()) leave_to_the_parent();
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
  easy_ = nullptr;
  used_ = false;
  idle_until_ = Deadline::max();
}

bool KeepAliveClient::usable_while_idle() {
  if (Clock::now() >= idle_until_) return false;
  CURL* easy = static_cast<CURL*>(easy_);
  pollfd watched{socket_of(easy), POLLIN, 0};
  if (::poll(&watched, 1, 0) == 0) return true;
  // Readable: the server's close, an answer nobody asked for, or (over
  // TLS) a record that carries no data, such as a session ticket.
  char byte = 0;
  std::size_t n = 0;
  return curl_easy_recv(easy, &byte, 1, &n) == CURLE_AGAIN;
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
  opened_in_ = aio::process_generation();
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
  if (!has_user_agent) {
    head += "User-Agent: ";
    head += detail::USER_AGENT;
    head += "\r\n";
  }
  head += "Content-Length: ";
  headers_ = headers;
  head_ = std::move(head);
  head_ready_ = true;
}

void KeepAliveClient::send_all(std::string_view bytes, Deadline deadline) {
  CURL* easy = static_cast<CURL*>(easy_);
  sent_ = 0;
  while (sent_ < bytes.size()) {
    std::size_t sent = 0;
    const CURLcode result = curl_easy_send(easy, bytes.data() + sent_, bytes.size() - sent_, &sent);
    if (result == CURLE_AGAIN) {
      if (!wait_for(socket_of(easy), POLLOUT, deadline)) timed_out(options_.timeout);
      continue;
    }
    if (result != CURLE_OK) throw common::ConnectionError(std::string("Send failure: ") + curl_easy_strerror(result));
    sent_ += sent;
  }
}

bool KeepAliveClient::exchange(std::string_view request, Deadline deadline, bool reused, Response& response) {
  CURL* easy = static_cast<CURL*>(easy_);
  try {
    send_all(request, deadline);
  } catch (const common::ConnectionError&) {
    if (!reused) throw;
    return false;
  }
  detail::AnswerReader reader(false, options_.max_response_bytes);
  char chunk[16384];
  while (!reader.done()) {
    std::size_t n = 0;
    const CURLcode result = curl_easy_recv(easy, chunk, sizeof chunk, &n);
    if (result == CURLE_AGAIN) {
      if (!wait_for(socket_of(easy), POLLIN, deadline)) timed_out(options_.timeout);
      continue;
    }
    if (result == CURLE_OK && n > 0) {
      reader.read({chunk, n});
      continue;
    }
    if (!reader.received_any() && reused) return false;  // the server had closed the kept connection
    if (result != CURLE_OK) throw common::ConnectionError(std::string("Recv failure: ") + curl_easy_strerror(result));
    if (!reader.received_any()) throw common::ConnectionError("Empty reply from server");
    reader.read_end();  // an answer that ends with the connection, or a failure
  }
  response.status = reader.status();
  response.headers = reader.take_headers();
  response.body = reader.take_body();
  // Each answer that keeps the connection sets its idle time afresh: one
  // that announces none leaves no earlier answer's in force.
  if (!reader.connection_reusable()) {
    close();
  } else if (auto limit = detail::idle_time_allowed(response.headers)) {
    idle_until_ = Clock::now() + *limit;
  } else {
    idle_until_ = Deadline::max();
  }
  return true;
}

Response KeepAliveClient::post(const std::string& url, std::string_view body, const Headers& headers) {
  try {
    return send(url, body, headers);
  } catch (const common::Error&) {
    detail::rethrow_naming_request("POST", url);
  }
}

Response KeepAliveClient::send(const std::string& url, std::string_view body, const Headers& headers) {
  if (cut_off_passed()) throw common::TimeoutError("the client was cut off before the request was sent");
  const Deadline deadline = effective(Clock::now() + options_.timeout);
  if (!head_ready_ || !same_fields(headers, headers_)) {
    detail::check_headers(headers);  // before anything is sent or opened
    head_ready_ = false;
  }
  if (url != url_ || url_.empty()) use_url(url);
  for (bool fresh = false;; fresh = true) {
    if (easy_ && (fresh || parents_connection() || !usable_while_idle())) close();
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
      answered = exchange(request_, deadline, reused, response);
    } catch (...) {
      close();  // the connection is in an unknown state
      throw;
    }
    if (answered) {
      response.url = url;
      return response;
    }
    close();
    // Closed by the server: once more on a new connection only when none of
    // the request was written, since a POST must not be sent twice.
    if (sent_ > 0) std::rethrow_exception(detail::closed_after_sending());
  }
}

}  // namespace tarn_agents::net
