#include "tarn_agents/storage/clients/minio_client.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <istream>
#include <iterator>

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// The bytes to send: a buffer as it is, a stream from its position to its
// end (its length is what remains, not the offset of its end).
std::string prepare_file_stream(UploadData& data) {
  if (std::string* bytes = data.bytes()) {
    if (bytes->empty()) throw common::ValueError("File stream is empty.");
    return std::move(*bytes);
  }
  std::istream& stream = *data.stream();
  const std::istream::pos_type start = stream.tellg();
  if (start == std::istream::pos_type(-1)) {
    throw common::ValueError("Invalid file stream: the stream has no readable position");
  }
  stream.seekg(0, std::ios::end);
  const std::istream::pos_type end = stream.tellg();
  stream.seekg(start);
  if (end == std::istream::pos_type(-1) || !stream) {
    stream.clear();
    stream.seekg(start);
    throw common::ValueError("Invalid file stream: the stream cannot seek to its end");
  }
  const auto remaining = static_cast<std::size_t>(end - start);
  if (remaining == 0) throw common::ValueError("File stream is empty.");
  std::string bytes(remaining, '\0');
  stream.read(bytes.data(), static_cast<std::streamsize>(remaining));
  if (static_cast<std::size_t>(stream.gcount()) != remaining) {
    throw common::ValueError("Invalid file stream: read " + std::to_string(stream.gcount()) + " of " +
                             std::to_string(remaining) + " bytes");
  }
  return bytes;
}

objstore::S3ClientOptions client_options(const MinioConfig& config) {
  objstore::S3ClientOptions options;
  options.max_object_size = config.max_object_size;
  options.limits = config.transfer_limits;
  return options;
}

}  // namespace

MinioConfig MinioConfig::from_env() {
  const auto endpoint = env("OBJECT_STORAGE_URL");
  const auto access_key = env("OBJECT_STORAGE_USER");
  const auto secret_key = env("OBJECT_STORAGE_PASSWORD");
  const auto bucket = env("OBJECT_STORAGE_BUCKET");
  const auto missing = [](const std::optional<std::string>& value) { return !value || value->empty(); };
  if (missing(endpoint) || missing(access_key) || missing(secret_key) || missing(bucket)) {
    throw common::ValueError(
        "MinIO configuration incomplete. Required environment variables: OBJECT_STORAGE_URL, "
        "OBJECT_STORAGE_USER, OBJECT_STORAGE_PASSWORD, OBJECT_STORAGE_BUCKET");
  }
  MinioConfig config;
  config.endpoint = *endpoint;
  config.access_key = *access_key;
  config.secret_key = *secret_key;
  config.bucket = *bucket;
  if (const auto secure = env("OBJECT_STORAGE_SECURE")) {
    const std::string value = lower(*secure);
    config.secure = value == "true" || value == "1" || value == "yes" || value == "on";
  }
  return config;
}

MinioObjectStorage::MinioObjectStorage(std::optional<MinioConfig> config, bool ensure_bucket)
    : config_(config ? std::move(*config) : MinioConfig::from_env()),
      client_(std::make_unique<objstore::S3Client>(config_.endpoint, config_.access_key, config_.secret_key,
                                                   config_.secure, client_options(config_))),
      bucket_(config_.bucket) {
  if (ensure_bucket) ensure_bucket_exists();
}

std::optional<bool> MinioObjectStorage::bucket_known_to_exist() const {
  std::lock_guard lock(bucket_mutex_);
  return bucket_exists_;
}

void MinioObjectStorage::ensure_bucket_exists() {
  // Held across the check, so that concurrent first uploads test once.
  std::lock_guard lock(bucket_mutex_);
  if (bucket_exists_) return;
  try {
    bucket_exists_ = client_->bucket_exists(bucket_);
    if (!*bucket_exists_) {
      client_->make_bucket(bucket_);
      bucket_exists_ = true;
    }
  } catch (const objstore::S3Error& e) {
    if (e.code() == S3_ERR_ACCESS_DENIED) {
      std::throw_with_nested(common::PermissionError(
          "Access denied: Insufficient permissions to create bucket '" + bucket_ +
          "'. Please check your AWS/MinIO user permissions."));
    }
    std::throw_with_nested(common::ConnectionError("Failed to create bucket '" + bucket_ + "': " + e.what()));
  }
  // A transport error is not caught: it reaches the caller as it is.
}

std::string MinioObjectStorage::upload_object(const std::string& object_key, UploadData file_stream,
                                              std::optional<std::string> /*filename*/,
                                              std::optional<std::string> content_type,
                                              std::optional<ObjectMetadata> metadata) {
  if (!bucket_known_to_exist().has_value()) ensure_bucket_exists();
  const std::string data = prepare_file_stream(file_stream);
  try {
    client_->put_object(bucket_, object_key, data, content_type, metadata.value_or(ObjectMetadata{}));
  } catch (const objstore::S3Error& e) {
    std::throw_with_nested(
        common::ConnectionError("Failed to upload object '" + object_key + "' to Minio: " + e.what()));
  } catch (const objstore::TransportError& e) {
    std::throw_with_nested(common::ConnectionError(std::string("A network error occurred during object upload: ") +
                                                   e.what()));
  }
  return object_key;
}

std::string MinioObjectStorage::get(const std::string& object_key) {
  try {
    return client_->get_object(bucket_, object_key);
  } catch (const objstore::S3Error& e) {
    if (e.code() == S3_ERR_NO_SUCH_KEY) {
      std::throw_with_nested(common::KeyError("Object with key '" + object_key + "' not found"));
    }
    std::throw_with_nested(common::ConnectionError("Failed to get object '" + object_key + "': " + e.what()));
  } catch (const objstore::TransportError& e) {
    std::throw_with_nested(
        common::ConnectionError(std::string("A network error occurred during object retrieval: ") + e.what()));
  }
}

void MinioObjectStorage::delete_object(const std::string& object_key) {
  try {
    client_->remove_object(bucket_, object_key);
  } catch (const objstore::S3Error& e) {
    if (e.code() == S3_ERR_NO_SUCH_KEY) return;
    std::throw_with_nested(common::ConnectionError("Failed to delete object '" + object_key + "': " + e.what()));
  } catch (const objstore::TransportError& e) {
    std::throw_with_nested(
        common::ConnectionError(std::string("A network error occurred during file deletion: ") + e.what()));
  }
}

bool MinioObjectStorage::object_exists(const std::string& object_key) {
  try {
    client_->stat_object(bucket_, object_key);
    return true;
  } catch (const objstore::S3Error& e) {
    if (e.code() == S3_ERR_NO_SUCH_KEY || e.code() == S3_ERR_NO_SUCH_BUCKET) return false;
    std::throw_with_nested(
        common::ConnectionError("Failed to check object existence '" + object_key + "': " + e.what()));
  } catch (const objstore::TransportError& e) {
    std::throw_with_nested(common::ConnectionError(
        std::string("A network error occurred while checking object existence: ") + e.what()));
  }
}

std::vector<std::string> MinioObjectStorage::list_objects(const std::string& prefix) {
  try {
    std::vector<std::string> keys;
    for (auto& object : client_->list_objects(bucket_, prefix)) keys.push_back(std::move(object.object_name));
    return keys;
  } catch (const objstore::S3Error& e) {
    std::throw_with_nested(
        common::ConnectionError("Failed to list objects in bucket '" + bucket_ + "': " + e.what()));
  } catch (const objstore::TransportError& e) {
    std::throw_with_nested(
        common::ConnectionError(std::string("A network error occurred while listing objects: ") + e.what()));
  }
}

std::string MinioObjectStorage::presigned_url(const std::string& object_key, int expires,
                                              std::optional<ObjectMetadata> response_headers) {
  if (expires <= 0) throw common::ValueError("Expiration time must be positive");
  try {
    return client_->presigned_get_object(bucket_, object_key, std::chrono::hours(expires),
                                         response_headers.value_or(ObjectMetadata{}));
  } catch (const objstore::S3Error& e) {
    std::throw_with_nested(
        common::ConnectionError("Failed to generate presigned URL for '" + object_key + "': " + e.what()));
  } catch (const objstore::TransportError& e) {
    std::throw_with_nested(common::ConnectionError(
        std::string("A network error occurred while generating presigned URL: ") + e.what()));
  }
}

}  // namespace tarn_agents
