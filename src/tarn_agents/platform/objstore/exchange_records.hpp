#pragma once
// What one exchange with the store is given (the request, the options) and
// what it gives back (the answer).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarn_agents/platform/objstore/transfer_limits.hpp"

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
  // What the request is about, for its errors ("object 'k' in bucket
  // 'b'"); empty: its address.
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

struct ExchangeOptions {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  TransferLimits limits;
  bool verify = true;
};

}  // namespace tarn_agents::objstore
