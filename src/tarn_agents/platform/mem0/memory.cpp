#include "tarn_agents/platform/mem0/memory.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

namespace tarn_agents::mem0 {

namespace {

std::string api_key_of(const VectorStoreConfig& store) {
  if (store.provider != "mem0") {
    throw common::ValidationError("vector_store.provider",
                                  "unsupported vector store provider '" + store.provider + "' (expected 'mem0')");
  }
  const auto* key = store.config.if_contains("api_key");
  if (!key || !key->is_string() || common::is_blank(key->get_string())) {
    throw common::ValidationError("vector_store.config.api_key", "a non-empty text is required");
  }
  return std::string(key->get_string());
}

std::optional<std::string> base_url_of(const VectorStoreConfig& store) {
  const auto* url = store.config.if_contains("base_url");
  if (!url || url->is_null()) return std::nullopt;
  if (!url->is_string()) throw common::ValidationError("vector_store.config.base_url", "must be a text");
  return std::string(url->get_string());
}

}  // namespace

Memory::Memory(const MemoryConfig& config)
    : api_(api_key_of(config.vector_store), base_url_of(config.vector_store)) {}

boost::json::value Memory::search(const std::string& query, const std::string& user_id, int limit) {
  return api_.search(query, user_id, limit);
}

boost::json::value Memory::add(const boost::json::array& messages, const std::string& user_id) {
  return api_.add(messages, user_id);
}

}  // namespace tarn_agents::mem0
