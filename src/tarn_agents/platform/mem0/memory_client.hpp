#pragma once
// MemoryClient: the hosted service's client. Construction checks the key
// with the service (ping), so a client that exists has been accepted once.
//
//   mem0::MemoryClient client({.api_key = key, .host = std::getenv("MEM0_BASE_URL")});
//   client.add(messages, "alice");
//   json::value found = client.search("tea", "alice", 5);

#include "tarn_agents/platform/mem0/client.hpp"
#include "tarn_agents/platform/mem0/hosted_api.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace tarn_agents::mem0 {

struct MemoryClientOptions {
  std::string api_key;
  std::optional<std::string> host;  // DEFAULT_HOST when none
  std::chrono::milliseconds timeout = DEFAULT_TIMEOUT;
};

class MemoryClient : public Client {
 public:
  // common::ValueError for a blank key or a bad host; ApiError when the
  // service refuses the key; common::ConnectionError / TimeoutError when it
  // cannot be reached.
  explicit MemoryClient(MemoryClientOptions options);

  boost::json::value search(const std::string& query, const std::string& user_id, int limit) override;
  boost::json::value add(const boost::json::array& messages, const std::string& user_id) override;

  const std::string& host() const noexcept { return api_.host(); }

 private:
  HostedApi api_;
};

}  // namespace tarn_agents::mem0
