#pragma once
// A blocking S3 client bound to one endpoint and one pair of credentials:
// bucket and object operations with path-style addresses
// ("<endpoint>/<bucket>/<key>"), signed with AWS Signature Version 4, and
// presigned GET URLs. A key is sent exactly as given, percent-encoded and
// never normalised: "a/../b" and "./x" are names of their own, so no key
// reaches past its prefix or into another bucket.
//
//   objstore::S3Client s3("127.0.0.1:9000", "user", "secret", /*secure=*/false);
//   if (!s3.bucket_exists("b")) s3.make_bucket("b");
//   s3.put_object("b", "dir/t1:c1", bytes, "application/json", {{"format", "json"}});
//   std::string back = s3.get_object("b", "dir/t1:c1");
//
// Every call blocks its thread until the store answers. Calls may run on
// several threads at once. Failures: an S3 error response raises S3Error
// with its code, message, resource and request id (a response without an
// XML error body, such as any answer to HEAD, gets the code its status
// stands for: "NoSuchKey" / "NoSuchBucket", "AccessDenied", ...); no answer
// at all raises TransportError; bad arguments (an object name that is empty
// or not UTF-8, a lifetime out of range) raise common::ValueError before
// anything is sent. An object longer than `max_object_size` is refused by
// `get_object` with ObjectTooLargeError. A request that moves too slowly or
// takes too long (`limits`) raises SlowTransferError, a TransportError
// naming the object.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarn_agents/platform/objstore/endpoint.hpp"
#include "tarn_agents/platform/objstore/errors.hpp"
#include "tarn_agents/platform/objstore/exchange.hpp"
#include "tarn_agents/platform/common/sigv4.hpp"

namespace tarn_agents::objstore {

// User metadata, sent as "x-amz-meta-<name>" headers in this order.
using Metadata = std::vector<std::pair<std::string, std::string>>;

// The default bound of `get_object`: far above any tool output, far below
// what would strain a process's memory.
inline constexpr std::uint64_t DEFAULT_MAX_OBJECT_SIZE = 100ull * 1024 * 1024;  // 100 MiB

struct S3ClientOptions {
  std::string region = "us-east-1";
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // How slow and how long one request may be (exchange.hpp).
  TransferLimits limits;
  bool verify = true;  // TLS certificate and host name
  // The longest object body `get_object` reads.
  std::uint64_t max_object_size = DEFAULT_MAX_OBJECT_SIZE;
};

struct ObjectInfo {
  std::string object_name;
  std::uint64_t size = 0;
  std::string etag;
  std::string last_modified;
};

struct ObjectStat {
  std::uint64_t size = 0;
  std::string etag;
  std::string content_type;
  std::string last_modified;
  Metadata metadata;  // names without the "x-amz-meta-" prefix, lower case
};

class S3Client {
 public:
  // Throws common::ValueError for a malformed endpoint (see endpoint.hpp).
  S3Client(std::string endpoint, std::string access_key, std::string secret_key, bool secure = true,
           S3ClientOptions options = {});

  const Endpoint& endpoint() const noexcept { return endpoint_; }

  bool bucket_exists(const std::string& bucket) const;
  void make_bucket(const std::string& bucket) const;

  // Stores `data` under `object_name`; no content type sends
  // "application/octet-stream".
  void put_object(const std::string& bucket, const std::string& object_name, std::string_view data,
                  const std::optional<std::string>& content_type = std::nullopt,
                  const Metadata& metadata = {}) const;
  // The whole object body. ObjectTooLargeError, naming the object, its size
  // and the bound, when the store announces a longer body (refused before
  // its first byte) or more bytes than the bound arrive.
  std::string get_object(const std::string& bucket, const std::string& object_name) const;
  // A missing object is no error (S3 answers 204 either way).
  void remove_object(const std::string& bucket, const std::string& object_name) const;
  // Raises S3Error ("NoSuchKey", "NoSuchBucket") when there is no object.
  ObjectStat stat_object(const std::string& bucket, const std::string& object_name) const;
  // Every object whose name begins with `prefix`, in the store's order,
  // following continuation tokens until the listing is complete.
  std::vector<ObjectInfo> list_objects(const std::string& bucket, const std::string& prefix = "") const;

  // A URL that reads the object with a plain GET for `expires` (1 second to
  // 7 days); `response_headers` are signed query parameters such as
  // {"response-content-type", "application/json"}. Makes no request.
  std::string presigned_get_object(const std::string& bucket, const std::string& object_name,
                                   std::chrono::seconds expires = std::chrono::hours(24 * 7),
                                   const common::sigv4::QueryParams& response_headers = {},
                                   std::optional<std::chrono::system_clock::time_point> now = std::nullopt) const;

 private:
  std::string bucket_path(const std::string& bucket) const;
  std::string object_path(const std::string& bucket, const std::string& object_name) const;
  ExchangeResponse send(ExchangeRequest request, bool about_object) const;

  Endpoint endpoint_;
  common::sigv4::SigningScope scope_;
  std::uint64_t max_object_size_;
  std::shared_ptr<ExchangePool> pool_;
};

}  // namespace tarn_agents::objstore
