#include "tarn_agents/platform/net/keep_alive_client.hpp"

#include "tarn_agents/platform/net/transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace tarn_agents::net {

static_assert(CURL_ERROR_SIZE == 256);

namespace {

struct Received {
  Response response;
  std::size_t limit = 0;
  bool too_large = false;
};

size_t on_write(char* data, size_t size, size_t count, void* received_ptr) {
  auto* received = static_cast<Received*>(received_ptr);
  const std::size_t n = size * count;
  if (n > received->limit - received->response.body.size()) {
    received->too_large = true;
    return 0;  // curl ends the transfer
  }
  received->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* received_ptr) {
  auto* received = static_cast<Received*>(received_ptr);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response (after 1xx) starts
    received->response.headers = Headers();
    return line.size();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  received->response.headers.add(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

const std::string USER_AGENT_LINE = std::string("User-Agent: ") + detail::USER_AGENT;

struct HeaderList {
  ~HeaderList() { curl_slist_free_all(list); }
  curl_slist* list = nullptr;
};

bool same_fields(const Headers& a, const Headers& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

KeepAliveClient::KeepAliveClient(KeepAliveClientOptions options) : options_(options) {}

KeepAliveClient::~KeepAliveClient() {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
  curl_slist_free_all(static_cast<curl_slist*>(header_list_));
}

void KeepAliveClient::use_url(const std::string& url) {
  if (url == url_ && !url_.empty()) return;
  url_.clear();  // set again should curl refuse it
  if (curl_easy_setopt(static_cast<CURL*>(easy_), CURLOPT_URL, url.c_str()) != CURLE_OK)
    throw common::ConnectionError("cannot set the URL of an HTTP transfer");
  url_ = url;
}

void KeepAliveClient::use_headers(const Headers& headers) {
  if (header_list_ && same_fields(headers, headers_)) return;
  detail::check_headers(headers);
  HeaderList built;
  bool has_user_agent = false;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "User-Agent")) has_user_agent = true;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    built.list = curl_slist_append(built.list, line.c_str());
  }
  built.list = curl_slist_append(built.list, "Expect:");
  if (!has_user_agent) built.list = curl_slist_append(built.list, USER_AGENT_LINE.c_str());
  Headers kept = headers;
  curl_easy_setopt(static_cast<CURL*>(easy_), CURLOPT_HTTPHEADER, built.list);
  curl_slist_free_all(static_cast<curl_slist*>(header_list_));
  header_list_ = std::exchange(built.list, nullptr);
  headers_ = std::move(kept);
}

Response KeepAliveClient::post(const std::string& url, std::string_view body, const Headers& headers) {
  if (!easy_) {
    detail::check_headers(headers);  // before any curl handle exists
    detail::global_init();
    easy_ = curl_easy_init();
    if (!easy_) throw common::ConnectionError("cannot create an HTTP transfer");
    // What every request shares is set once; the handle keeps its connection.
    CURL* easy = static_cast<CURL*>(easy_);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, options_.verify ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, options_.verify ? 2L : 0L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  }
  CURL* easy = static_cast<CURL*>(easy_);
  use_headers(headers);
  use_url(url);

  Received received;
  received.limit = options_.max_response_bytes;
  error_text_[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &received);

  const CURLcode result = curl_easy_perform(easy);
  // Nothing of this call outlives it in the handle but the URL and the
  // header list the client keeps.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
  if (received.too_large)
    throw common::ConnectionError("response body exceeds " + std::to_string(options_.max_response_bytes) + " bytes");
  if (result != CURLE_OK) std::rethrow_exception(detail::curl_failure(result, easy, error_text_, url));
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  received.response.status = static_cast<int>(code);
  received.response.url = url;
  return std::move(received.response);
}

}  // namespace tarn_agents::net
