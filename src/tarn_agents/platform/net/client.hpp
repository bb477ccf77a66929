#pragma once
// HTTP client on libcurl, awaitable from a library loop without blocking it.
//
//   net::Client client({.timeout = std::chrono::seconds(30)});
//   auto r = co_await client.request({"POST", url, headers, text});
//   r.raise_for_status();
//   auto value = r.json();
//
//   auto s = co_await client.stream({"POST", url, headers, text});
//   auto events = net::read_sse(s.body());
//   while (auto e = co_await events.next()) use(e->data);
//
// Each request drives its own transfer from the awaiting coroutine: the
// sockets are watched by the coroutine's executor, so the loop thread never
// blocks. A plain-HTTP request on a library loop with no proxy is written and
// read by the client itself on a connection the loop keeps (curl connects);
// any other runs in curl. The bytes sent are the same either way. The executor must be serial (a strand or a one-thread io_context),
// as every run in this library is. A streamed body is pulled: nothing is read
// from the socket while the consumer does not ask for the next chunk. A
// StreamResponse (or its body) must not outlive the io_context it was opened
// on.
//
// g++ 12: a braced Headers list ({{"A", "b"}}) inside a co_await expression
// does not compile ("array used as initializer"); name the Headers first.
//
// Failures: a transport failure (refused, reset, name not resolved, TLS,
// incomplete body) raises common::ConnectionError with curl's text; a
// time-out raises common::TimeoutError; a header name or value holding CR, LF
// or NUL raises common::ValueError before anything is sent. HTTP error
// statuses are not failures until `raise_for_status()` is called.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/headers.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tarn_agents::net {

struct ClientOptions {
  // Limit for each phase of a request: connecting, and any stretch without
  // progress while sending or receiving. Not a limit on the whole exchange,
  // so a long stream that keeps delivering never times out. Nothing = none.
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(5);
  // Sent with every request; a request's own header of the same name wins.
  Headers headers;
  // Take proxies from the environment (http_proxy, https_proxy, all_proxy,
  // no_proxy, each also in upper case; the lower-case name wins when set;
  // HTTP_PROXY is ignored inside a CGI request).
  bool trust_env = true;
  // Follow 3xx responses that carry a Location. On a hop to another scheme,
  // host or port, Authorization, api-key and x-api-key are dropped.
  bool follow_redirects = false;
  int max_redirects = 20;
  // Verify the server's TLS certificate and host name.
  bool verify = true;
  // The largest body `request()` and `StreamResponse::read()` take whole; a
  // larger one raises common::ConnectionError, as does a chunked one whose
  // data and framing together pass it and 64 KiB more for the framing. A
  // body taken piece by piece (StreamResponse::body()) is not bounded by it
  // (each chunk line of it by 16 KiB).
  std::size_t max_response_bytes = 64 * 1024 * 1024;
};

// Not an aggregate on purpose: g++ 12 miscompiles aggregate temporaries with
// string members inside a co_await expression, and requests are built there.
struct Request {
  Request() = default;
  Request(std::string method, std::string url, Headers headers = {}, std::string body = {})
      : method(std::move(method)), url(std::move(url)), headers(std::move(headers)), body(std::move(body)) {}

  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when non-empty (or when the method is POST/PUT/PATCH)
};

// A request its caller keeps while it is sent, to send it again (as a
// retry does) without copying it.
using SharedRequest = std::shared_ptr<const Request>;

// Raised by raise_for_status() for a response that is not 2xx.
class HttpStatusError : public common::Error {
 public:
  HttpStatusError(int status, const std::string& message) : common::Error(message), status_(status) {}
  const char* kind() const noexcept override { return "HTTPStatusError"; }
  int status() const noexcept { return status_; }

 private:
  int status_;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  std::string url;  // the final address, after redirects

  bool is_success() const noexcept { return status >= 200 && status < 300; }
  // The body parsed as JSON, its nodes from `storage` (the default resource
  // when none); common::ValueError when it is not JSON.
  boost::json::value json(boost::json::storage_ptr storage = {}) const;
  // Throws HttpStatusError unless the status is 2xx. The message reads
  // "Client error '404 Not Found' for url '...'" (and the like).
  const Response& raise_for_status() const;
};

namespace detail {
class Transfer;
}

// A response whose headers have arrived and whose body is read on demand.
// Dropping it (or its body generator) ends the transfer and closes the
// connection.
class StreamResponse {
 public:
  StreamResponse(StreamResponse&&) noexcept;
  StreamResponse& operator=(StreamResponse&&) noexcept;
  ~StreamResponse();

  int status = 0;
  Headers headers;
  std::string url;

  bool is_success() const noexcept { return status >= 200 && status < 300; }
  // Throws HttpStatusError unless the status is 2xx (the body is not read).
  void raise_for_status() const;

  // The body in the chunks it arrives in. Can be taken once; a transport
  // failure is raised at the pull that meets it.
  aio::AsyncGenerator<std::string> body();
  // Reads the rest of the body.
  aio::awaitable<std::string> read();

  // Made by Client::stream.
  explicit StreamResponse(std::shared_ptr<detail::Transfer> transfer);

 private:
  std::shared_ptr<detail::Transfer> transfer_;
};

// Cheap to copy; copies share the options. A request in flight keeps what it
// needs alive, so the client may be dropped while requests run.
class Client {
 public:
  explicit Client(ClientOptions options = {});

  const ClientOptions& options() const noexcept { return *options_; }

  // Sends the request and reads the whole response.
  aio::awaitable<Response> request(Request request) const;
  aio::awaitable<Response> request(SharedRequest request) const;
  aio::awaitable<Response> get(std::string url, Headers headers = {}) const;
  aio::awaitable<Response> post(std::string url, std::string body, Headers headers = {}) const;

  // Sends the request and returns once the final response's headers are in.
  aio::awaitable<StreamResponse> stream(Request request) const;
  aio::awaitable<StreamResponse> stream(SharedRequest request) const;

 private:
  std::shared_ptr<const ClientOptions> options_;
};

// The blocking form, for callers outside any loop (or inside one, on purpose:
// the exchange then runs on a worker thread while the caller waits).
class BlockingClient {
 public:
  explicit BlockingClient(ClientOptions options = {}) : client_(std::move(options)) {}

  const ClientOptions& options() const noexcept { return client_.options(); }

  Response request(Request request) const;
  Response get(std::string url, Headers headers = {}) const;
  Response post(std::string url, std::string body, Headers headers = {}) const;

 private:
  Client client_;
};

}  // namespace tarn_agents::net
