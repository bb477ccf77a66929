#include "tarn_agents/platform/tarn_inference/transport/retry_policy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace tarn_agents::tarn_inference::transport {

namespace {

constexpr double INITIAL_DELAY_SECONDS = 0.5;
constexpr double MAX_DELAY_SECONDS = 8.0;
constexpr double MAX_HONOURED_RETRY_AFTER_SECONDS = 60.0;

std::optional<double> number_header(const net::Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value || value->empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(value->c_str(), &end);
  if (end == value->c_str() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

bool is_retryable_status(int status) noexcept {
  return status == 408 || status == 409 || status == 429 || status >= 500;
}

std::chrono::milliseconds backoff_delay(int attempt) {
  double seconds = std::min(INITIAL_DELAY_SECONDS * std::pow(2.0, std::max(0, attempt)), MAX_DELAY_SECONDS);
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_real_distribution<double> jitter(0.0, 0.25);
  seconds *= 1.0 - jitter(rng);
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

std::chrono::milliseconds retry_delay(int attempt, const net::Headers& headers) {
  std::optional<double> seconds;
  if (auto ms = number_header(headers, "retry-after-ms")) {
    seconds = *ms / 1000.0;
  } else if (auto s = number_header(headers, "retry-after")) {
    seconds = *s;
  }
  if (seconds && *seconds >= 0.0 && *seconds <= MAX_HONOURED_RETRY_AFTER_SECONDS) {
    return std::chrono::milliseconds(static_cast<long long>(*seconds * 1000.0));
  }
  return backoff_delay(attempt);
}

}  // namespace tarn_agents::tarn_inference::transport
