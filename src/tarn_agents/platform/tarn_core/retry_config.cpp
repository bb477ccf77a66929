#include "tarn_agents/platform/tarn_core/retry_config.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <cmath>

namespace tarn_agents::tarn_core {

RetryConfig RetryConfig::from_json(const boost::json::object& fields) {
  RetryConfig config;
  for (const auto& [key, value] : fields) {
    if (key == "max_retries") {
      if (!value.is_int64() && !value.is_uint64()) {
        throw common::ValidationError("max_retries", "Input should be a valid integer");
      }
      auto n = value.is_int64() ? value.get_int64() : static_cast<std::int64_t>(value.get_uint64());
      if (value.is_uint64() && value.get_uint64() > static_cast<std::uint64_t>(INT32_MAX)) n = -1;
      if (n < 0 || n > INT32_MAX) {
        throw common::ValidationError("max_retries", "Input should be a non-negative integer");
      }
      config.max_retries = static_cast<int>(n);
    } else if (key == "timeout") {
      if (!value.is_number()) throw common::ValidationError("timeout", "Input should be a valid number");
      double t = value.to_number<double>();
      if (!std::isfinite(t) || t < 0) {
        throw common::ValidationError("timeout", "Input should be a non-negative number");
      }
      config.timeout = t;
    } else {
      throw common::ValidationError(std::string(key), "Unexpected field");
    }
  }
  return config;
}

boost::json::object RetryConfig::to_json() const {
  return boost::json::object{{"max_retries", max_retries}, {"timeout", timeout}};
}

}  // namespace tarn_agents::tarn_core
