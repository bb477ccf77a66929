#include "tarn_agents/platform/objstore/errors.hpp"

namespace tarn_agents::objstore {

namespace {

std::string describe(const std::string& code, const std::string& message, const std::string& resource,
                     const std::string& request_id) {
  return "S3 operation failed; code: " + code + ", message: " + message + ", resource: " + resource +
         ", request_id: " + request_id;
}

}  // namespace

S3Error::S3Error(std::string code, std::string message, std::string resource, std::string request_id, int status)
    : common::Error(describe(code, message, resource, request_id)),
      code_(std::move(code)),
      message_(std::move(message)),
      resource_(std::move(resource)),
      request_id_(std::move(request_id)),
      status_(status) {}

}  // namespace tarn_agents::objstore
