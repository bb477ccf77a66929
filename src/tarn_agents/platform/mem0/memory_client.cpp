#include "tarn_agents/platform/mem0/memory_client.hpp"

namespace tarn_agents::mem0 {

MemoryClient::MemoryClient(MemoryClientOptions options)
    : api_(std::move(options.api_key), std::move(options.host), options.timeout) {
  api_.ping();
}

boost::json::value MemoryClient::search(const std::string& query, const std::string& user_id, int limit) {
  return api_.search(query, user_id, limit);
}

boost::json::value MemoryClient::add(const boost::json::array& messages, const std::string& user_id) {
  return api_.add(messages, user_id);
}

}  // namespace tarn_agents::mem0
