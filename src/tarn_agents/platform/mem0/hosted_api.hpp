#pragma once
// HostedApi: the REST wire of the hosted memory service, shared by
// MemoryClient and Memory.
//
//   GET  {host}/v1/ping/             -> {"status": "ok", "org_id", "project_id", "user_email"}
//   POST {host}/v3/memories/add/     {"messages": [...], "user_id": "u"}
//   POST {host}/v3/memories/search/  {"query": "q", "output_format": "v1.1", "top_k": 5,
//                                     "filters": {"user_id": "u"}}
//
// Every request carries "Authorization: Token <api key>". The host is
// "https://api.mem0.ai" unless another one is given (a self-hosted or local
// service); trailing slashes of a given host are dropped.

#include "tarn_agents/platform/net/client.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::mem0 {

inline constexpr std::string_view DEFAULT_HOST = "https://api.mem0.ai";
// A memory call waits this long for progress before it fails.
inline constexpr std::chrono::seconds DEFAULT_TIMEOUT{60};

class HostedApi {
 public:
  // common::ValueError for a blank key, a key holding a line break or NUL,
  // or a host that is not an http(s) address; nothing is sent.
  HostedApi(std::string api_key, std::optional<std::string> host,
            std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

  const std::string& host() const noexcept { return host_; }

  // Checks the key with the service: ApiError unless it answers
  // {"status": "ok"}.
  boost::json::value ping() const;
  boost::json::value search(const std::string& query, const std::string& user_id, int limit) const;
  boost::json::value add(const boost::json::array& messages, const std::string& user_id) const;

 private:
  // The JSON answer of one request; ApiError for a status other than 2xx or
  // a body that is not JSON.
  boost::json::value call(const std::string& method, const std::string& path, const boost::json::value* body) const;

  std::string api_key_;
  std::string host_;
  net::BlockingClient http_;
};

}  // namespace tarn_agents::mem0
