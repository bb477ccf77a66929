#include "tarn_agents/platform/tarn_inference/transport/detail/retry_policy.hpp"

#include "tarn_agents/platform/common/json_parse.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace tarn_agents::tarn_inference::transport {

namespace json = boost::json;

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

// A Duration in its JSON form: decimal seconds with the suffix "s".
std::optional<double> duration_seconds(std::string_view text) {
  if (text.size() < 2 || text.back() != 's') return std::nullopt;
  std::string number(text.substr(0, text.size() - 1));
  char* end = nullptr;
  double d = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
  return d;
}

// The wait a Google error body asks for: {"error": {"details": [{"@type":
// ".../google.rpc.RetryInfo", "retryDelay": "2s"}]}} (or a list of one such
// record).
std::optional<double> body_retry_delay(std::string_view body) {
  if (body.find("RetryInfo") == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto parsed = common::parse_json(body, ec);
  if (ec) return std::nullopt;
  const json::value* record = &parsed;
  if (record->is_array() && !record->as_array().empty()) record = &record->as_array().front();
  const auto* error = record->is_object() ? record->as_object().if_contains("error") : nullptr;
  const auto* details = error && error->is_object() ? error->as_object().if_contains("details") : nullptr;
  if (!details || !details->is_array()) return std::nullopt;
  for (const auto& detail : details->as_array()) {
    if (!detail.is_object()) continue;
    const auto* type = detail.as_object().if_contains("@type");
    const auto* delay = detail.as_object().if_contains("retryDelay");
    if (!type || !type->is_string() || !std::string_view(type->as_string()).ends_with("google.rpc.RetryInfo")) continue;
    if (delay && delay->is_string()) return duration_seconds(delay->as_string());
  }
  return std::nullopt;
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

std::chrono::milliseconds retry_delay(int attempt, const net::Headers& headers, std::string_view body) {
  std::optional<double> seconds;
  if (auto ms = number_header(headers, "retry-after-ms")) {
    seconds = *ms / 1000.0;
  } else if (auto s = number_header(headers, "retry-after")) {
    seconds = *s;
  } else {
    seconds = body_retry_delay(body);
  }
  if (seconds && *seconds >= 0.0 && *seconds <= MAX_HONOURED_RETRY_AFTER_SECONDS) {
    return std::chrono::milliseconds(static_cast<long long>(*seconds * 1000.0));
  }
  return backoff_delay(attempt);
}

}  // namespace tarn_agents::tarn_inference::transport
