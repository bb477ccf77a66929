#include "tarn_agents/platform/ordo_core/sentry_rate_limits.hpp"

#include "tarn_agents/platform/common/local_time.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>

namespace tarn_agents::ordo_core {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The next piece of `text` up to `separator` (the rest when there is none).
std::string_view take(std::string_view& text, char separator) {
  const auto end = text.find(separator);
  std::string_view piece = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return piece;
}

// Seconds given as a number ("60", "2.5"); nothing for anything else.
std::optional<double> seconds_of(std::string_view text) {
  text = trimmed(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0) || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::chrono::milliseconds delay_of(double seconds) {
  // Whole seconds, rounded up, as Sentry's clients count them.
  return std::chrono::seconds(static_cast<long long>(std::ceil(std::min(seconds, 1e9))));
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") as the time left until it.
std::optional<std::chrono::milliseconds> delay_until_date(std::string_view text) {
  std::tm parts{};
  const std::string value(trimmed(text));
  const char* end = strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (!end || *end != '\0') return std::nullopt;
  // Not timegm: it takes the C library's time-zone lock, which a fork may
  // catch held.
  const auto at = static_cast<std::time_t>(common::unix_seconds_of_utc(parts));
  const auto left = std::chrono::system_clock::from_time_t(at) - std::chrono::system_clock::now();
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
}

}  // namespace

std::string_view rate_limit_category(std::string_view item_type) {
  if (item_type == "event") return "error";
  return item_type;
}

void SentryRateLimits::limit(std::string_view category, Clock::time_point until) {
  auto it = until_.find(category);
  if (it == until_.end()) {
    until_.emplace(std::string(category), until);
  } else {
    it->second = until;
  }
}

void SentryRateLimits::update(int status, const net::Headers& headers, Clock::time_point now) {
  if (auto announced = headers.get("X-Sentry-Rate-Limits"); announced && !trimmed(*announced).empty()) {
    std::string_view groups = *announced;
    while (!groups.empty()) {
      std::string_view group = trimmed(take(groups, ','));
      if (group.empty()) continue;
      const auto seconds = seconds_of(take(group, ':'));
      const auto until = now + (seconds ? delay_of(*seconds) : DEFAULT_RETRY_AFTER);
      std::string_view categories = take(group, ':');
      if (trimmed(categories).empty()) {
        limit("", until);
        continue;
      }
      while (!categories.empty()) {
        const std::string_view category = trimmed(take(categories, ';'));
        if (!category.empty()) limit(category, until);
      }
    }
    return;
  }
  if (status != 429) return;
  std::chrono::milliseconds delay = DEFAULT_RETRY_AFTER;
  if (auto retry_after = headers.get("Retry-After")) {
    if (auto seconds = seconds_of(*retry_after)) {
      delay = delay_of(*seconds);
    } else if (auto left = delay_until_date(*retry_after)) {
      delay = *left;
    }
  }
  limit("", now + delay);
}

SentryRateLimits::Clock::time_point SentryRateLimits::until(std::string_view category) const {
  Clock::time_point until{};
  if (auto all = until_.find(std::string_view()); all != until_.end()) until = all->second;
  if (auto own = until_.find(category); own != until_.end()) until = std::max(until, own->second);
  return until;
}

bool SentryRateLimits::limited(std::string_view category, Clock::time_point now) const {
  return until(category) > now;
}

}  // namespace tarn_agents::ordo_core
