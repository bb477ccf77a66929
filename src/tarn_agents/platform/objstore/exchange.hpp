#pragma once
// One blocking HTTP exchange with an S3 store, signed by libcurl with SigV4.
// Each exchange runs on an easy handle of its own, made for it and freed
// after it: a handle used for an earlier transfer keeps state of it that
// some libcurl releases read again. Connections, TLS sessions and resolved
// names live in a share the exchanges of a pool have in common, so that
// consecutive requests still reuse their connection. The URL's path is sent
// and signed exactly as given: dot segments are never resolved, so an
// object key cannot address anything but itself.
//
// An answer is read as the library's HTTP client reads one (its head judged
// once by the framing decision, its body framed as that says, any other
// reading refused), and a request goes out as that client sends one: a kept
// connection carries it only while nothing waits on it, and a request whose
// kept connection proves stale before its answer began goes again once, on
// a fresh connection (the methods used here are all idempotent).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarn_agents/platform/common/sigv4.hpp"

namespace tarn_agents::objstore {

struct ExchangeRequest {
  std::string method;  // GET, HEAD, PUT, DELETE
  std::string url;     // base URL, encoded path and canonical query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;  // sent for PUT; must outlive the call
  // The most body bytes a successful (2xx) answer may bring; a longer one is
  // refused by its Content-Length, before its body, or once more bytes than
  // this arrived.
  std::optional<std::uint64_t> max_body = std::nullopt;
  // What the request is about, for the error of a transfer stopped by the
  // limits ("object 'k' in bucket 'b'"); empty: its address.
  std::string subject = {};
};

struct ExchangeResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  // Set when the body was refused for `max_body`: the announced length, or
  // the bytes that had arrived when the read was stopped (then `body` holds
  // nothing useful).
  std::optional<std::uint64_t> refused_body_size;
  bool refused_size_announced = false;

  // The first value of a header (name in lower case), empty when absent.
  std::string header(std::string_view lower_name) const;
};

// How slow and how long one exchange may be, so that a store that drips its
// answer (or never answers) cannot hold a thread: each `stall_timeout`, the
// exchange must have moved `min_rate` bytes a second (sent and received;
// waiting for the answer moves nothing), and it must end within `deadline`
// plus the time its body takes at `deadline_rate` (the body's announced
// size, or what arrived, or what is sent). Past either, SlowTransferError.
struct TransferLimits {
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(30);
  std::uint64_t min_rate = 1024;  // bytes a second; 0 checks nothing
  std::chrono::milliseconds deadline = std::chrono::seconds(60);
  std::uint64_t deadline_rate = 256 * 1024;  // bytes a second
};

struct ExchangeOptions {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  TransferLimits limits;
  bool verify = true;
};

class ExchangePool {
 public:
  ExchangePool(common::sigv4::SigningScope scope, ExchangeOptions options);
  ~ExchangePool();
  ExchangePool(const ExchangePool&) = delete;
  ExchangePool& operator=(const ExchangePool&) = delete;

  // Sends the request, signed; throws TransportError when no answer came
  // or the answer was not whole or could be read two ways (naming the
  // request's subject and what is wrong), SlowTransferError when the
  // limits stopped it. Any HTTP status is returned as it is, and so is a
  // refused body.
  ExchangeResponse perform(const ExchangeRequest& request) const;

 private:
  struct Shared;

  common::sigv4::SigningScope scope_;
  std::string sigv4_param_;
  ExchangeOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace tarn_agents::objstore
