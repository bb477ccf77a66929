#pragma once
// Failures the memory service reports. A transport failure arrives as
// common::ConnectionError or common::TimeoutError from the HTTP layer.

#include "tarn_agents/platform/common/errors.hpp"

#include <string>

namespace tarn_agents::mem0 {

// The service answered with a status other than 2xx, or with a body that is
// not what the call expects. `status()` is the HTTP status.
class ApiError : public common::Error {
 public:
  ApiError(int status, const std::string& message) : common::Error(message), status_(status) {}
  const char* kind() const noexcept override { return "APIError"; }
  int status() const noexcept { return status_; }

 private:
  int status_;
};

}  // namespace tarn_agents::mem0
