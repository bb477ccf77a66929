#pragma once
// One HTTP exchange as a Client awaits it: the final response's headers,
// then the body chunk by chunk, pulled by the consumer. Two kinds run it:
// a DirectTransfer writes the request itself on a kept plain connection (the
// common case: no proxy, plain HTTP, on a library loop), a CurlTransfer
// leaves the whole exchange to curl (TLS, proxies, everything else).
// make_transfer picks; both put the same bytes on the wire.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::net::detail {

inline constexpr const char* USER_AGENT = "tarn-agents/0.1";

// Once per process, before the first curl handle.
void global_init();
// common::ValueError when a header name or value holds CR, LF or NUL.
void check_headers(const Headers& headers);
// The exception for a failed curl transfer: common::TimeoutError,
// common::ValueError for a bad address, else common::ConnectionError.
std::exception_ptr curl_failure(CURLcode result, CURL* easy, const char* error_text, const std::string& url);
// The proxy curl would miss for an http:// address: HTTP_PROXY when
// http_proxy is unset (outside a CGI request).
std::optional<std::string> upper_case_http_proxy(std::string_view url);
// The failure of a transfer that made no progress for `timeout`.
std::exception_ptr stall_failure(std::chrono::milliseconds timeout);

// A transport failure's text naming the request it failed, so that a
// caller with many requests in flight can tell which: the method and the
// address without its user info, query or fragment (where some services
// carry keys).
std::string naming_request(std::string_view failure, std::string_view method, std::string_view url);
// Raises the failure being handled again: a common::ConnectionError or
// common::TimeoutError with its text naming the request, any other as it is.
[[noreturn]] void rethrow_naming_request(std::string_view method, std::string_view url);

class Transfer {
 public:
  virtual ~Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Drives the transfer until the final response's headers are in.
  virtual aio::awaitable<void> await_headers() = 0;
  // The next body chunk, or nothing at the end.
  virtual aio::awaitable<std::optional<std::string>> next_chunk() = 0;
  // The address the answer came from, as curl writes it.
  virtual std::string effective_url() const = 0;
  // The body is taken whole, its data bounded by `max_body` by its taker: a
  // chunked body's data and framing together are bounded by it (and
  // ChunkedLines::FRAMING_ROOM), counting what came (ChunkedLines::
  // bound_body); common::ConnectionError when what came passed it already.
  // Given before await_headers (Client::request), or once the headers are
  // in (StreamResponse::read). A body taken piece by piece has no bound.
  void bound_body(std::uint64_t max_body) {
    body_bound_ = max_body;
    apply_body_bound();
  }

  const Request& request() const noexcept { return *request_; }
  std::size_t max_response_bytes() const noexcept { return max_response_bytes_; }
  int status() const noexcept { return status_; }
  const Headers& headers() const noexcept { return headers_; }
  // The final response's headers, moved out (for the response handed over).
  Headers take_headers() noexcept { return std::move(headers_); }

  bool body_taken = false;

 protected:
  Transfer(const ClientOptions& options, SharedRequest request)
      : max_response_bytes_(options.max_response_bytes), request_(std::move(request)) {}

  // Hands body_bound_, if any, to the answer's reader, if there is one yet
  // (and to each reader made after).
  virtual void apply_body_bound() = 0;

  std::size_t max_response_bytes_;
  std::optional<std::uint64_t> body_bound_;  // see bound_body
  SharedRequest request_;  // read only: a retry may send it again
  int status_ = 0;
  Headers headers_;
};

// The transfer for `request` (its headers merged) on `ex`; common::ValueError
// for a header holding CR, LF or NUL.
std::shared_ptr<Transfer> make_transfer(aio::executor ex, const ClientOptions& options, SharedRequest request);

}  // namespace tarn_agents::net::detail
