#pragma once
// Storage provider that keeps each value as one object in an S3-compatible
// object store, through an object storage client: for very large data,
// distributed systems, cloud deployments, long-term storage and access from
// several regions.
//
// Object layout: the key is the prefix followed by the store key; the body is
// a Python pickle ("application/octet-stream") or, with `use_json`, UTF-8
// JSON ("application/json"); the metadata is exactly "storage_key" (the
// store key) and "format" ("pickle" or "json").
//
// Every operation blocks on the client; asynchronous callers run it through
// aio::offload.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarn_agents/storage/clients/base.hpp"
#include "tarn_agents/storage/providers/base.hpp"

namespace tarn_agents {

class ObjectStorageProvider : public BaseStorageProvider {
 public:
  // The client may be shared with other providers; it is never closed here.
  // A non-empty prefix loses its trailing slashes and gets exactly one.
  ObjectStorageProvider(std::shared_ptr<BaseObjectStorageClient> client, std::string prefix = "",
                        bool use_json = false);

  void store(const std::string& key, boost::json::value data) override;
  // Missing object: common::KeyError; any other failure: StorageError.
  boost::json::value retrieve(const std::string& key) override;
  // Failures are logged and answer false.
  bool exists(const std::string& key) override;
  // Failures are logged; never raises.
  void delete_key(const std::string& key) override;
  // Refused: common::NotImplementedError (too dangerous on a shared bucket).
  void clear() override;

  const std::shared_ptr<BaseObjectStorageClient>& client() const noexcept { return client_; }
  const std::string& prefix() const noexcept { return prefix_; }
  bool use_json() const noexcept { return use_json_; }

 protected:
  std::string _get_object_key(const std::string& key) const { return prefix_ + key; }
  std::string _serialize_data(const boost::json::value& data) const;
  boost::json::value _deserialize_data(const std::string& bytes) const;

  // Refused: common::NotImplementedError.
  std::vector<std::string> list_keys_with_prefix(const std::string& prefix) override;
  std::optional<std::string> presigned_url(const std::string& key, int expires_hours) override;

 private:
  std::shared_ptr<BaseObjectStorageClient> client_;
  std::string prefix_;
  bool use_json_;
};

}  // namespace tarn_agents
