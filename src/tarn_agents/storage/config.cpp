#include "tarn_agents/storage/config.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/storage/clients/minio_client.hpp"
#include "tarn_agents/storage/providers/memory.hpp"
#include "tarn_agents/storage/providers/object_storage.hpp"

namespace tarn_agents {

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string(fallback);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

}  // namespace

std::string to_string(StorageType type) {
  switch (type) {
    case StorageType::MEMORY: return "memory";
    case StorageType::OBJECT_STORAGE: return "object_storage";
  }
  return std::to_string(static_cast<int>(type));
}

StorageType storage_type_from_string(std::string_view text) {
  if (text == "memory") return StorageType::MEMORY;
  if (text == "object_storage") return StorageType::OBJECT_STORAGE;
  throw common::ValueError("'" + std::string(text) + "' is not a valid StorageType");
}

StorageConfig StorageConfig::from_env() {
  StorageConfig config;
  config.storage_type = lower(env_or("TOOL_OUTPUT_STORAGE_TYPE", "memory")) == "memory"
                            ? StorageType::MEMORY
                            : StorageType::OBJECT_STORAGE;
  config.object_prefix = env_or("TOOL_OUTPUT_OBJECT_PREFIX", OBJECT_STORAGE_PREFIX);
  const std::string use_json = lower(env_or("TOOL_OUTPUT_USE_JSON", "false"));
  config.object_use_json = use_json == "true" || use_json == "1" || use_json == "yes" || use_json == "on";
  return config;
}

std::shared_ptr<BaseStorageProvider> StorageProviderFactory::create(
    const StorageConfig& config, std::shared_ptr<BaseObjectStorageClient> object_storage_client) {
  switch (config.storage_type) {
    case StorageType::MEMORY: return std::make_shared<InMemoryStorageProvider>();
    case StorageType::OBJECT_STORAGE: {
      if (!object_storage_client) {
        try {
          MinioConfig minio = MinioConfig::from_env();
          object_storage_client = std::make_shared<MinioObjectStorage>(std::move(minio));
        } catch (const common::ValueError& e) {
          std::throw_with_nested(common::ValueError(
              std::string("Object storage client required but not provided and cannot create from env: ") +
              e.what()));
        }
      }
      return std::make_shared<ObjectStorageProvider>(std::move(object_storage_client), config.object_prefix,
                                                     config.object_use_json);
    }
  }
  throw common::ValueError("Unknown storage type: " + to_string(config.storage_type));
}

std::shared_ptr<BaseStorageProvider> StorageProviderFactory::create_from_env(
    std::shared_ptr<BaseObjectStorageClient> object_storage_client) {
  return create(StorageConfig::from_env(), std::move(object_storage_client));
}

}  // namespace tarn_agents
