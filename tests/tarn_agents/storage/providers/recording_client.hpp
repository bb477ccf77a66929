#pragma once
// An object storage client in memory that records every call, and can be
// told to fail: the provider's view of a store without any network.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/storage/clients/base.hpp"

namespace tarn_agents::testing {

struct UploadCall {
  std::string object_key;
  std::string bytes;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::optional<ObjectMetadata> metadata;
};

class RecordingClient : public BaseObjectStorageClient {
 public:
  std::map<std::string, std::string> objects;
  std::vector<UploadCall> uploads;
  std::vector<std::string> calls;  // "get k", "delete k", ...
  std::vector<std::pair<std::string, int>> presigned;
  // When set, every operation throws a ConnectionError with this text.
  std::optional<std::string> failure;

  bool object_exists(const std::string& key) override {
    record("exists " + key);
    return objects.count(key) > 0;
  }
  std::string get(const std::string& key) override {
    record("get " + key);
    const auto found = objects.find(key);
    if (found == objects.end()) throw common::KeyError("Object with key '" + key + "' not found");
    return found->second;
  }
  void delete_object(const std::string& key) override {
    record("delete " + key);
    objects.erase(key);
  }

 protected:
  std::string upload_object(const std::string& key, UploadData data, std::optional<std::string> filename,
                            std::optional<std::string> content_type, std::optional<ObjectMetadata> metadata) override {
    record("upload " + key);
    uploads.push_back({key, *data.bytes(), filename, content_type, metadata});
    objects[key] = *data.bytes();
    return key;
  }
  std::string presigned_url(const std::string& key, int expires, std::optional<ObjectMetadata>) override {
    record("presign " + key);
    presigned.emplace_back(key, expires);
    return "http://store/" + key + "?expires=" + std::to_string(expires);
  }

 private:
  void record(std::string call) {
    calls.push_back(std::move(call));
    if (failure) throw common::ConnectionError(*failure);
  }
};

}  // namespace tarn_agents::testing
