#pragma once
// Retry settings of a language-model invoker: how many times a failed call is
// retried and the time-out of one call, in seconds.

#include <boost/json/object.hpp>

namespace tarn_agents::tarn_core {

struct RetryConfig {
  int max_retries = 3;
  double timeout = 30.0;

  // Builds the settings from a map whose keys are the field names. An unknown
  // key, a value of the wrong type or a negative value is a
  // common::ValidationError naming the field.
  static RetryConfig from_json(const boost::json::object& fields);
  boost::json::object to_json() const;

  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};

}  // namespace tarn_agents::tarn_core
