#pragma once
// Where stored tool outputs live, chosen in code or from the environment
// (TOOL_OUTPUT_STORAGE_TYPE, TOOL_OUTPUT_OBJECT_PREFIX, TOOL_OUTPUT_USE_JSON),
// and the factory that builds the matching storage provider.
//
//   auto provider = StorageProviderFactory::create_from_env();
//   ToolOutputConfig config;
//   config.storage_provider = provider;

#include <memory>
#include <string>
#include <string_view>

#include "tarn_agents/storage/clients/base.hpp"
#include "tarn_agents/storage/providers/base.hpp"

namespace tarn_agents {

// Supported storage types.
enum class StorageType { MEMORY, OBJECT_STORAGE };

// "memory", "object_storage".
std::string to_string(StorageType type);
// The member whose value is `text`; common::ValueError otherwise.
StorageType storage_type_from_string(std::string_view text);

inline constexpr const char* OBJECT_STORAGE_PREFIX = "tool_outputs/";

// Configuration for storage providers.
struct StorageConfig {
  StorageType storage_type = StorageType::MEMORY;
  std::string object_prefix = OBJECT_STORAGE_PREFIX;
  bool object_use_json = false;

  // Read afresh at every call; never fails on the values.
  static StorageConfig from_env();
};

// Factory for creating storage providers based on configuration.
class StorageProviderFactory {
 public:
  // MEMORY: a new in-memory provider (a client passed in is ignored).
  // OBJECT_STORAGE: an object storage provider over `object_storage_client`,
  // or, without one, over a MinIO client built from the environment (whose
  // bucket is tested, and made when missing, now). An incomplete environment
  // is a common::ValueError "Object storage client required but not provided
  // and cannot create from env: ..."; the client's other errors pass
  // unchanged.
  static std::shared_ptr<BaseStorageProvider> create(
      const StorageConfig& config, std::shared_ptr<BaseObjectStorageClient> object_storage_client = nullptr);
  static std::shared_ptr<BaseStorageProvider> create_from_env(
      std::shared_ptr<BaseObjectStorageClient> object_storage_client = nullptr);
};

}  // namespace tarn_agents
