#include "tarn_agents/storage/providers/object_storage.hpp"

#include <exception>

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/storage/providers/pickle.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

namespace tarn_agents {

namespace {

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.storage.providers.object_storage");
  return instance;
}

std::string normalise_prefix(std::string prefix) {
  if (prefix.empty()) return prefix;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix + "/";
}

}  // namespace

ObjectStorageProvider::ObjectStorageProvider(std::shared_ptr<BaseObjectStorageClient> client, std::string prefix,
                                             bool use_json)
    : client_(std::move(client)), prefix_(normalise_prefix(std::move(prefix))), use_json_(use_json) {}

std::string ObjectStorageProvider::_serialize_data(const boost::json::value& data) const {
  try {
    return use_json_ ? common::dumps(data) : pickle_dumps(data);
  } catch (const std::exception& e) {
    throw StorageError(std::string("Failed to serialize data: ") + e.what(), std::current_exception());
  }
}

boost::json::value ObjectStorageProvider::_deserialize_data(const std::string& bytes) const {
  try {
    if (!use_json_) return pickle_loads(bytes);
    if (!common::utf8_is_valid(bytes)) throw common::ValueError("the data is not valid UTF-8");
    return common::parse_json(bytes);
  } catch (const std::exception& e) {
    throw StorageError(std::string("Failed to deserialize data: ") + e.what(), std::current_exception());
  }
}

void ObjectStorageProvider::store(const std::string& key, boost::json::value data) {
  const std::string object_key = _get_object_key(key);
  try {
    std::string body = _serialize_data(data);
    ObjectMetadata metadata{{"storage_key", key}, {"format", use_json_ ? "json" : "pickle"}};
    client_->upload(object_key, std::move(body), std::nullopt,
                    std::string(use_json_ ? "application/json" : "application/octet-stream"), std::move(metadata));
    logger().debug("Stored data to object storage: " + object_key);
  } catch (const std::exception& e) {
    throw StorageError(std::string("Failed to store data in object storage: ") + e.what(), std::current_exception());
  }
}

boost::json::value ObjectStorageProvider::retrieve(const std::string& key) {
  const std::string object_key = _get_object_key(key);
  try {
    const std::string bytes = client_->get(object_key);
    return _deserialize_data(bytes);
  } catch (const common::KeyError& e) {
    std::throw_with_nested(common::KeyError("Key '" + key + "' not found in object storage: " + e.what()));
  } catch (const std::exception& e) {
    throw StorageError(std::string("Failed to retrieve data from object storage: ") + e.what(),
                       std::current_exception());
  }
}

bool ObjectStorageProvider::exists(const std::string& key) {
  try {
    return client_->object_exists(_get_object_key(key));
  } catch (...) {
    logger().warning("Failed to check object existence: " + common::exception_message(std::current_exception()));
    return false;
  }
}

void ObjectStorageProvider::delete_key(const std::string& key) {
  const std::string object_key = _get_object_key(key);
  try {
    client_->delete_object(object_key);
    logger().debug("Deleted object: " + object_key);
  } catch (...) {
    logger().warning("Failed to delete object " + object_key + ": " +
                     common::exception_message(std::current_exception()));
  }
}

std::vector<std::string> ObjectStorageProvider::list_keys_with_prefix(const std::string& /*prefix*/) {
  throw common::NotImplementedError("list_keys not yet implemented for object storage");
}

void ObjectStorageProvider::clear() {
  logger().warning("clear() not implemented for object storage - too dangerous");
  throw common::NotImplementedError("Batch clear not implemented for safety reasons");
}

std::optional<std::string> ObjectStorageProvider::presigned_url(const std::string& key, int expires_hours) {
  try {
    return client_->generate_presigned_url(_get_object_key(key), expires_hours);
  } catch (const std::exception& e) {
    throw StorageError(std::string("Failed to generate presigned URL: ") + e.what(), std::current_exception());
  }
}

}  // namespace tarn_agents
