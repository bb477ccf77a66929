#pragma once
// A blocking HTTP client that keeps its connection open between requests,
// for a worker thread that sends one request after another to the same
// service (the telemetry exporters): no new TCP (or TLS) handshake per
// request. One thread at a time uses it. Connects directly (no proxy from
// the environment) and follows no redirects.
//
//   net::KeepAliveClient client({.timeout = std::chrono::seconds(2)});
//   client.post(url, body, headers).raise_for_status();
//   client.post(url, other, headers);  // same connection while the server keeps it
//
// Failures as the Client's: common::ConnectionError, common::TimeoutError,
// common::ValueError for a bad address or a header holding CR, LF or NUL.

#include "tarn_agents/platform/net/client.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarn_agents::net {

struct KeepAliveClientOptions {
  // Limit for the whole exchange of one request, connecting included.
  std::chrono::milliseconds timeout = std::chrono::seconds(5);
  bool verify = true;
  std::size_t max_response_bytes = 1024 * 1024;
};

class KeepAliveClient {
 public:
  explicit KeepAliveClient(KeepAliveClientOptions options = {});
  ~KeepAliveClient();
  KeepAliveClient(const KeepAliveClient&) = delete;
  KeepAliveClient& operator=(const KeepAliveClient&) = delete;

  Response post(const std::string& url, std::string_view body, const Headers& headers);

 private:
  void use_url(const std::string& url);
  void use_headers(const Headers& headers);

  const KeepAliveClientOptions options_;
  void* easy_ = nullptr;  // CURL*, reused so that its connection stays open
  char error_text_[256] = {};  // curl's error buffer (CURL_ERROR_SIZE)
  // A sender posts to one URL with the same headers time after time: the
  // handle keeps the URL and the header list until a request differs.
  std::string url_;
  Headers headers_;             // the fields header_list_ was built from
  void* header_list_ = nullptr;  // curl_slist*
};

}  // namespace tarn_agents::net
