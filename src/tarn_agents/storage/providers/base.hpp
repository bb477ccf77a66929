#pragma once
// The key-value store contract behind stored tool outputs, and the error kind
// of storage operations.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <boost/json/value.hpp>

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

// A failure of storing, reading, serialising or making a URL. It usually wraps
// the lower failure it was raised from; its text is its message alone.
class StorageError : public common::Error {
 public:
  explicit StorageError(const std::string& message, std::exception_ptr cause = nullptr)
      : common::Error(message), cause_(std::move(cause)) {}
  const char* kind() const noexcept override { return "StorageError"; }
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

// Base interface for storage providers: values of any JSON kind kept under
// opaque text keys.
//
// Failures: `retrieve` of a key that holds nothing raises `common::KeyError`
// (never `StorageError`); a provider that cannot list or clear raises
// `common::NotImplementedError` from `list_keys` / `clear`; every other failure
// is a `StorageError`. Callers rely on these three kinds to tell "gone",
// "refused" and "broken" apart.
class BaseStorageProvider {
 public:
  virtual ~BaseStorageProvider() = default;

  // Keeps `data` under `key`, replacing what was stored there.
  virtual void store(const std::string& key, boost::json::value data) = 0;
  // The value stored under `key`.
  virtual boost::json::value retrieve(const std::string& key) = 0;
  virtual bool exists(const std::string& key) = 0;
  // Removes the value under `key`; a key that holds nothing is no error.
  virtual void delete_key(const std::string& key) = 0;
  // The stored keys that begin with `prefix` (all keys for the empty prefix).
  std::vector<std::string> list_keys(const std::string& prefix = "") { return list_keys_with_prefix(prefix); }
  // Removes every stored value.
  virtual void clear() = 0;
  // A URL through which the value under `key` can be read for `expires_hours`
  // hours, where the provider supports such URLs; none otherwise.
  std::optional<std::string> get_presigned_url(const std::string& key, int expires_hours = 24) {
    return presigned_url(key, expires_hours);
  }

  // The unqualified name of the concrete provider class, e.g.
  // "InMemoryStorageProvider", for logs and statistics.
  std::string class_name() const;

 protected:
  // Default arguments are bound statically in C++, so the two operations that
  // have them dispatch through these hooks.
  virtual std::vector<std::string> list_keys_with_prefix(const std::string& prefix) = 0;
  // Default: no URL support (logs a warning and answers none).
  virtual std::optional<std::string> presigned_url(const std::string& key, int expires_hours);
};

// The unqualified name of a C++ type as the compiler reports it at run time:
// the last scope component, outside of template arguments.
std::string unqualified_type_name(const std::type_info& type);

}  // namespace tarn_agents
