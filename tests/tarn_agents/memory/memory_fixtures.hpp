#pragma once
// A memory service client that records its calls and answers as told, the
// makers that hand it to Mem0Memory, and the environment of the adapter.

#include "fakes/openai/scoped_env.hpp"
#include "tarn_agents/memory/mem0_memory.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/mem0/client.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::testing {

namespace json = boost::json;

class RecordingClient : public tarn_agents::mem0::Client {
 public:
  struct Search {
    std::string query, user_id;
    int limit;
  };
  struct Add {
    json::array messages;
    std::string user_id;
  };

  json::value search(const std::string& query, const std::string& user_id, int limit) override {
    std::lock_guard lock(mutex);
    searches.push_back({query, user_id, limit});
    if (failure) throw tarn_agents::common::ConnectionError(*failure);
    return answer;
  }
  json::value add(const json::array& messages, const std::string& user_id) override {
    std::lock_guard lock(mutex);
    adds.push_back({messages, user_id});
    if (failure) throw tarn_agents::common::ConnectionError(*failure);
    return json::array{};
  }

  std::mutex mutex;
  json::value answer = json::object{{"results", json::array{}}};
  std::optional<std::string> failure;
  std::vector<Search> searches;
  std::vector<Add> adds;
};

// The first attempt makes `client`; the fallback is never reached.
inline tarn_agents::Mem0ClientMakers handing(std::shared_ptr<RecordingClient> client) {
  return {.memory_client = [client](const std::string&, const std::optional<std::string>&) { return client; },
          .memory = [](const tarn_agents::mem0::MemoryConfig&) -> std::shared_ptr<tarn_agents::mem0::Client> {
            throw tarn_agents::common::RuntimeError("fallback not expected");
          }};
}

// MEM0_API_KEY set and MEM0_BASE_URL unset for the lifetime of the object.
struct Mem0Environment {
  explicit Mem0Environment(std::optional<std::string> key = "m0-key", std::optional<std::string> base_url = {})
      : key_("MEM0_API_KEY", std::move(key)), base_url_("MEM0_BASE_URL", std::move(base_url)) {}
  fake_openai::ScopedEnv key_;
  fake_openai::ScopedEnv base_url_;
};

}  // namespace tarn_agents::testing
