#pragma once
// The two ways an S3 request fails: the store answered with an S3 error
// response (`S3Error`, carrying the S3 code), or the request never got an
// answer (`TransportError`: refused, reset, time-out, TLS, short read).
// Callers tell them apart, so neither derives from the other.

#include <string>

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::objstore {

class S3Error : public common::Error {
 public:
  S3Error(std::string code, std::string message, std::string resource, std::string request_id, int status);
  const char* kind() const noexcept override { return "S3Error"; }

  // The S3 error code, e.g. "NoSuchKey", compared for exact equality.
  const std::string& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  const std::string& resource() const noexcept { return resource_; }
  const std::string& request_id() const noexcept { return request_id_; }
  int status() const noexcept { return status_; }

 private:
  std::string code_;
  std::string message_;
  std::string resource_;
  std::string request_id_;
  int status_;
};

class TransportError : public common::Error {
 public:
  using common::Error::Error;
  const char* kind() const noexcept override { return "TransportError"; }
};

}  // namespace tarn_agents::objstore
