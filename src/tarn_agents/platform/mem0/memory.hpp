#pragma once
// Memory: a memory built from a configuration record, its vector store the
// hosted service. Unlike MemoryClient it does not contact the service when
// built: the configuration is checked, and the first call is the first
// exchange.
//
//   mem0::Memory memory(mem0::MemoryConfig{
//       .vector_store = {.provider = "mem0", .config = {{"api_key", key}}}});

#include "tarn_agents/platform/mem0/client.hpp"
#include "tarn_agents/platform/mem0/configs.hpp"
#include "tarn_agents/platform/mem0/hosted_api.hpp"

#include <string>

namespace tarn_agents::mem0 {

class Memory : public Client {
 public:
  // common::ValueError naming the field for a provider other than "mem0", a
  // missing or blank "api_key", or a "base_url" that is not an http(s)
  // address.
  explicit Memory(const MemoryConfig& config);

  boost::json::value search(const std::string& query, const std::string& user_id, int limit) override;
  boost::json::value add(const boost::json::array& messages, const std::string& user_id) override;

  const std::string& host() const noexcept { return api_.host(); }

 private:
  HostedApi api_;
};

}  // namespace tarn_agents::mem0
