#pragma once
// The object storage client over one bucket of a MinIO server or another
// S3-compatible store, and its configuration.
//
// Every operation blocks until the store answers: call it from a worker
// thread (aio::offload) when a loop must stay free. Failures, by operation:
// a missing object is a common::KeyError from `get`, false from
// `object_exists` and no error from `delete_object`; any other S3 error
// answer is a common::ConnectionError naming the operation; a request that
// got no answer is a common::ConnectionError "A network error occurred ...",
// except during the bucket check, where the objstore::TransportError itself
// reaches the caller. A refused bucket check is a common::PermissionError.
// Each error raised in place of a caught one nests it (std::nested_exception).
// An object longer than the configured `max_object_size` is refused by `get`
// with objstore::ObjectTooLargeError (naming the key, its size and the
// bound), before its body is read when the store announces its length. A
// store that drips its answer, or never answers, is given up on by the
// configured `transfer_limits`.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarn_agents/platform/objstore/s3_client.hpp"
#include "tarn_agents/storage/clients/base.hpp"

namespace tarn_agents {

inline constexpr const char* S3_ERR_NO_SUCH_KEY = "NoSuchKey";
inline constexpr const char* S3_ERR_NO_SUCH_BUCKET = "NoSuchBucket";
inline constexpr const char* S3_ERR_ACCESS_DENIED = "AccessDenied";

struct MinioConfig {
  std::string endpoint;  // "host[:port]", handed to the S3 layer unchanged
  std::string access_key;
  std::string secret_key;
  std::string bucket;
  bool secure = true;  // HTTPS
  // The longest object `get` reads (not read from the environment).
  std::uint64_t max_object_size = objstore::DEFAULT_MAX_OBJECT_SIZE;
  // How slow and how long one request may be (not read from the
  // environment): past them, an objstore::SlowTransferError naming the key,
  // reported as the network errors are.
  objstore::TransferLimits transfer_limits;

  // Reads OBJECT_STORAGE_URL, _USER, _PASSWORD, _BUCKET (required: unset or
  // empty is missing) and OBJECT_STORAGE_SECURE (unset: true; else true for
  // "true", "1", "yes", "on" in any case). Nothing is trimmed. A missing
  // variable raises common::ValueError naming all four.
  static MinioConfig from_env();
};

class MinioObjectStorage : public BaseObjectStorageClient {
 public:
  // Without a configuration, reads it from the environment. With
  // `ensure_bucket`, tests the bucket now and creates it when missing;
  // otherwise the first upload does.
  explicit MinioObjectStorage(std::optional<MinioConfig> config = std::nullopt, bool ensure_bucket = true);

  bool object_exists(const std::string& object_key) override;
  std::string get(const std::string& object_key) override;
  void delete_object(const std::string& object_key) override;
  // Object keys that begin with `prefix`, in the store's order.
  std::vector<std::string> list_objects(const std::string& prefix = "");

  const MinioConfig& config() const noexcept { return config_; }
  const objstore::S3Client& client() const noexcept { return *client_; }
  const std::string& bucket() const noexcept { return bucket_; }
  // The bucket cache: nothing until a test answered; true when the bucket
  // exists or was made here; false when it was missing and making it failed.
  std::optional<bool> bucket_known_to_exist() const;

 protected:
  std::string upload_object(const std::string& object_key, UploadData file_stream,
                            std::optional<std::string> filename, std::optional<std::string> content_type,
                            std::optional<ObjectMetadata> metadata) override;
  std::string presigned_url(const std::string& object_key, int expires,
                            std::optional<ObjectMetadata> response_headers) override;

 private:
  void ensure_bucket_exists();

  MinioConfig config_;
  std::unique_ptr<objstore::S3Client> client_;
  std::string bucket_;
  mutable std::mutex bucket_mutex_;
  std::optional<bool> bucket_exists_;
};

}  // namespace tarn_agents
