#pragma once
// Configuration records of Memory: which vector store keeps the memories and
// how it is reached.

#include <boost/json/object.hpp>

#include <string>

namespace tarn_agents::mem0 {

struct VectorStoreConfig {
  // "mem0", the hosted service, is the one provider this client speaks.
  std::string provider = "mem0";
  // For "mem0": "api_key" (required text) and "base_url" (optional text).
  boost::json::object config;
};

struct MemoryConfig {
  VectorStoreConfig vector_store;
};

}  // namespace tarn_agents::mem0
