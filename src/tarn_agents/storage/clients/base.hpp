#pragma once
// Abstract base class for object storage clients: the narrow interface
// through which the object storage provider keeps whole objects in an
// S3-compatible store. A client is bound to one bucket by its own
// configuration; callers hand it finished bytes under an object key.
//
// Header-only on purpose: the providers and the clients both build on this
// contract, and the storage package (which links both) holds it.

#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

// Object metadata and response headers: text to text, in the given order.
using ObjectMetadata = std::vector<std::pair<std::string, std::string>>;

// The data of an upload: a byte buffer, or a readable, seekable byte stream
// (which the caller keeps alive for the call; only what lies from its
// current position to its end is uploaded).
class UploadData {
 public:
  UploadData(std::string bytes) : source_(std::move(bytes)) {}  // NOLINT: implicit on purpose
  UploadData(const char* bytes) : source_(std::string(bytes)) {}  // NOLINT
  UploadData(std::istream& stream) : source_(&stream) {}          // NOLINT

  const std::string* bytes() const { return std::get_if<std::string>(&source_); }
  std::string* bytes() { return std::get_if<std::string>(&source_); }
  std::istream* stream() const {
    const auto* stream = std::get_if<std::istream*>(&source_);
    return stream ? *stream : nullptr;
  }

 private:
  std::variant<std::string, std::istream*> source_;
};

class BaseObjectStorageClient {
 public:
  virtual ~BaseObjectStorageClient() = default;

  // True if an object with this key exists.
  virtual bool object_exists(const std::string& object_key) = 0;

  // Stores the data as the object under `object_key`, with the content type
  // and metadata where given; `filename` names the data's source file.
  // Returns the key of the uploaded object.
  std::string upload(const std::string& object_key, UploadData file_stream,
                     std::optional<std::string> filename = std::nullopt,
                     std::optional<std::string> content_type = std::nullopt,
                     std::optional<ObjectMetadata> metadata = std::nullopt) {
    return upload_object(object_key, std::move(file_stream), std::move(filename), std::move(content_type),
                         std::move(metadata));
  }

  // The object's data; a missing object is a common::KeyError.
  virtual std::string get(const std::string& object_key) = 0;

  virtual void delete_object(const std::string& object_key) = 0;

  // A URL through which the object can be read for `expires` hours, the
  // response carrying `response_headers`.
  std::string generate_presigned_url(const std::string& object_key, int expires = 24,
                                     std::optional<ObjectMetadata> response_headers = std::nullopt) {
    return presigned_url(object_key, expires, std::move(response_headers));
  }

 protected:
  // Default arguments bind statically in C++, so the two operations that
  // have them dispatch through these.
  virtual std::string upload_object(const std::string& object_key, UploadData file_stream,
                                    std::optional<std::string> filename, std::optional<std::string> content_type,
                                    std::optional<ObjectMetadata> metadata) = 0;
  virtual std::string presigned_url(const std::string& object_key, int expires,
                                    std::optional<ObjectMetadata> response_headers) = 0;
};

// The bodies an implementation reaches by calling up to the base: each raises
// a not-implemented error without a message.
inline bool BaseObjectStorageClient::object_exists(const std::string&) { throw common::NotImplementedError(""); }
inline std::string BaseObjectStorageClient::get(const std::string&) { throw common::NotImplementedError(""); }
inline void BaseObjectStorageClient::delete_object(const std::string&) { throw common::NotImplementedError(""); }
inline std::string BaseObjectStorageClient::upload_object(const std::string&, UploadData, std::optional<std::string>,
                                                          std::optional<std::string>,
                                                          std::optional<ObjectMetadata>) {
  throw common::NotImplementedError("");
}
inline std::string BaseObjectStorageClient::presigned_url(const std::string&, int, std::optional<ObjectMetadata>) {
  throw common::NotImplementedError("");
}

}  // namespace tarn_agents
