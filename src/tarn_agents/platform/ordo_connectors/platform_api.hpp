#pragma once
// PlatformApi: the connector platform's HTTP/JSON wire, shared by the client
// and the tool generator (docs/connector_platform.md).
//
//   GET  {base}/v1/modules                        -> {"modules": ["github", ...]}
//   POST {base}/v1/apps/{app}/endpoints/{endpoint} {"input": {...}}
//                                                 -> {"data": ..., "meta": {...}, "0": ...}
//   GET  {base}/v1/apps/{app}/tools               -> {"tools": [{"name", "description",
//                                                     "endpoint", "parameters"}]}
//
// Every request carries "Authorization: Bearer <api key>". Application and
// endpoint names are sent as encoded path segments, so any text is safe.

#include "tarn_agents/platform/net/client.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace tarn_agents::ordo_connectors {

// A platform call waits this long for progress before it fails.
inline constexpr std::chrono::seconds DEFAULT_TIMEOUT{30};
// Pause before the second attempt of a request; doubled for each further one.
inline constexpr std::chrono::milliseconds DEFAULT_RETRY_DELAY{100};

struct ConnectionOptions {
  std::chrono::milliseconds timeout = DEFAULT_TIMEOUT;
  std::chrono::milliseconds retry_delay = DEFAULT_RETRY_DELAY;
};

class PlatformApi {
 public:
  // common::ValueError for an empty key, a key holding a line break or NUL,
  // or a base address that is not http(s); nothing is sent.
  PlatformApi(std::string api_base_url, std::string api_key, ConnectionOptions options = {});

  const std::string& base_url() const noexcept { return base_url_; }
  const ConnectionOptions& options() const noexcept { return options_; }

  boost::json::value list_modules() const;
  boost::json::value execute(std::string_view app, std::string_view endpoint, const boost::json::object& input) const;
  boost::json::value list_tools(std::string_view app) const;

  // Runs `call` up to `max_attempts` times while it fails with a failure that
  // another attempt may cure (transport, time-out, 429, 5xx), pausing between
  // attempts; the last failure is raised. common::ValueError when
  // `max_attempts` is below 1. `attempts` receives the number made.
  template <class Call>
  auto with_attempts(int max_attempts, int& attempts, Call call) const -> decltype(call());

 private:
  // The JSON answer of one request; PlatformError for a status other than
  // 2xx or a body that is not JSON.
  boost::json::value call(const std::string& method, const std::string& path, const boost::json::value* body) const;
  void pause_before(int attempt) const;
  static bool retryable(const std::exception_ptr& error);

  std::string base_url_;
  std::string api_key_;
  ConnectionOptions options_;
  net::BlockingClient http_;
};

template <class Call>
auto PlatformApi::with_attempts(int max_attempts, int& attempts, Call call) const -> decltype(call()) {
  if (max_attempts < 1) {
    throw common::ValueError("max_attempts must be at least 1, got " + std::to_string(max_attempts));
  }
  for (attempts = 1;; ++attempts) {
    try {
      return call();
    } catch (...) {
      if (attempts >= max_attempts || !retryable(std::current_exception())) throw;
    }
    pause_before(attempts + 1);
  }
}

}  // namespace tarn_agents::ordo_connectors
