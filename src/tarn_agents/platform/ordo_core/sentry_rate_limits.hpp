#pragma once
// The rate limits a Sentry server announces, kept per data category as
// Sentry's own clients keep them: "X-Sentry-Rate-Limits" on any answer
// ("{seconds}:{category;category...}:{scope}[:...]" groups separated by
// commas, no categories meaning all of them), else for a 429 "Retry-After"
// (seconds or an HTTP date) for every category, else 60 seconds for every
// category. While a category is limited its reports are not sent.
//
//   SentryRateLimits limits;
//   limits.update(answer.status, answer.headers, now);
//   if (limits.limited("transaction", now)) ...;   // held back

#include "tarn_agents/platform/net/headers.hpp"

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace tarn_agents::ordo_core {

inline constexpr std::chrono::seconds DEFAULT_RETRY_AFTER{60};

// The data category of an envelope item type ("event" -> "error",
// "transaction" -> "transaction").
std::string_view rate_limit_category(std::string_view item_type);

class SentryRateLimits {
 public:
  using Clock = std::chrono::steady_clock;

  void update(int status, const net::Headers& headers, Clock::time_point now);
  bool limited(std::string_view category, Clock::time_point now) const;
  // When reports of the category may go again (now or earlier: they may).
  Clock::time_point until(std::string_view category) const;

 private:
  void limit(std::string_view category, Clock::time_point until);
  std::map<std::string, Clock::time_point, std::less<>> until_;  // "" stands for every category
};

}  // namespace tarn_agents::ordo_core
