#pragma once
// One blocking HTTP exchange with an S3 store, signed by libcurl with SigV4.
// Easy handles are kept in a pool after use, so that consecutive requests
// reuse their connection; a handle is used by one thread at a time.

#include <chrono>
#include <memory>
#include <mutex>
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
};

struct ExchangeResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  // The first value of a header (name in lower case), empty when absent.
  std::string header(std::string_view lower_name) const;
};

struct ExchangeOptions {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // A transfer that moves no byte for this long fails.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(60);
  bool verify = true;
};

class ExchangePool {
 public:
  ExchangePool(common::sigv4::SigningScope scope, ExchangeOptions options);
  ~ExchangePool();
  ExchangePool(const ExchangePool&) = delete;
  ExchangePool& operator=(const ExchangePool&) = delete;

  // Sends the request, signed; throws TransportError when no answer came.
  // Any HTTP status is returned as it is.
  ExchangeResponse perform(const ExchangeRequest& request) const;

 private:
  void* acquire() const;
  void release(void* handle) const;

  common::sigv4::SigningScope scope_;
  std::string sigv4_param_;
  ExchangeOptions options_;
  mutable std::mutex mutex_;
  mutable std::vector<void*> idle_;
};

}  // namespace tarn_agents::objstore
