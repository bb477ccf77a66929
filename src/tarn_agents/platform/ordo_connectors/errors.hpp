#pragma once
// Failures the connector platform reports. A transport failure arrives as
// common::ConnectionError or common::TimeoutError from the HTTP layer.

#include "tarn_agents/platform/common/errors.hpp"

#include <string>

namespace tarn_agents::ordo_connectors {

// The platform answered with a status other than 2xx, or with a body that is
// not what the call expects (`status()` 2xx then).
class PlatformError : public common::Error {
 public:
  PlatformError(int status, const std::string& message) : common::Error(message), status_(status) {}
  const char* kind() const noexcept override { return "PlatformError"; }
  int status() const noexcept { return status_; }
  // Whether another attempt of the same request may succeed: the platform
  // was busy or failed on its side (429, 5xx).
  bool retryable() const noexcept { return status_ == 429 || status_ >= 500; }

 private:
  int status_;
};

}  // namespace tarn_agents::ordo_connectors
