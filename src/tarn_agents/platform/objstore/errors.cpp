#include "tarn_agents/platform/objstore/errors.hpp"

namespace tarn_agents::objstore {

namespace {

std::string describe(const std::string& code, const std::string& message, const std::string& resource,
                     const std::string& request_id) {
  return "S3 operation failed; code: " + code + ", message: " + message + ", resource: " + resource +
         ", request_id: " + request_id;
}

std::string describe_too_large(const std::string& bucket, const std::string& object_name, std::uint64_t size,
                               bool size_announced, std::uint64_t limit) {
  std::string text = "Object '";
  text.append(object_name).append("' in bucket '").append(bucket).append("' is ");
  if (size_announced) {
    text.append(std::to_string(size)).append(" bytes, more than the ");
    text.append(std::to_string(limit)).append(" bytes a read may take");
  } else {
    text.append("larger than the ").append(std::to_string(limit)).append(" bytes a read may take: the read stopped after ");
    text.append(std::to_string(size)).append(" bytes");
  }
  return text;
}

}  // namespace

ObjectTooLargeError::ObjectTooLargeError(std::string bucket, std::string object_name, std::uint64_t size,
                                         bool size_announced, std::uint64_t limit)
    : common::Error(describe_too_large(bucket, object_name, size, size_announced, limit)),
      bucket_(std::move(bucket)),
      object_name_(std::move(object_name)),
      size_(size),
      size_announced_(size_announced),
      limit_(limit) {}

S3Error::S3Error(std::string code, std::string message, std::string resource, std::string request_id, int status)
    : common::Error(describe(code, message, resource, request_id)),
      code_(std::move(code)),
      message_(std::move(message)),
      resource_(std::move(resource)),
      request_id_(std::move(request_id)),
      status_(status) {}

}  // namespace tarn_agents::objstore
