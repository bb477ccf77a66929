#pragma once
// The two ways an S3 request fails: the store answered with an S3 error
// response (`S3Error`, carrying the S3 code), or the request never got an
// answer (`TransportError`: refused, reset, time-out, TLS, short read).
// Callers tell them apart, so neither derives from the other. A third is
// the client's own refusal of an object larger than it may read
// (`ObjectTooLargeError`).

#include <cstdint>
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

// A transfer stopped because it moved too slowly or took too long
// (objstore::TransferLimits); the text names what was read or written.
class SlowTransferError : public TransportError {
 public:
  using TransportError::TransportError;
  const char* kind() const noexcept override { return "SlowTransferError"; }
};

// An object whose body is longer than a read may take: refused by the length
// the store announced, before any of the body, or, without one, once more
// bytes than the bound arrived.
class ObjectTooLargeError : public common::Error {
 public:
  ObjectTooLargeError(std::string bucket, std::string object_name, std::uint64_t size, bool size_announced,
                      std::uint64_t limit);
  const char* kind() const noexcept override { return "ObjectTooLargeError"; }

  const std::string& bucket() const noexcept { return bucket_; }
  const std::string& object_name() const noexcept { return object_name_; }
  // The announced size, or the bytes that had arrived when the read stopped.
  std::uint64_t size() const noexcept { return size_; }
  bool size_announced() const noexcept { return size_announced_; }
  std::uint64_t limit() const noexcept { return limit_; }

 private:
  std::string bucket_;
  std::string object_name_;
  std::uint64_t size_;
  bool size_announced_;
  std::uint64_t limit_;
};

}  // namespace tarn_agents::objstore
