#pragma once
// When and how long to wait before retrying a model provider call.

#include "tarn_agents/platform/net/headers.hpp"

#include <chrono>
#include <string_view>

namespace tarn_agents::tarn_inference::transport {

// 408, 409, 429 and every 5xx status.
bool is_retryable_status(int status) noexcept;

// The wait before retry number `attempt` + 1 (attempt counts from 0): the
// endpoint's "retry-after-ms" or "retry-after" (seconds), else the
// "retryDelay" of a google.rpc.RetryInfo among the error body's "details"
// ("2s", "0.5s"), when present and between 0 and 60 seconds; else
// exponential back-off with jitter.
std::chrono::milliseconds retry_delay(int attempt, const net::Headers& headers, std::string_view body = {});

// 0.5 s * 2^attempt, at most 8 s, reduced by up to 25 % at random.
std::chrono::milliseconds backoff_delay(int attempt);

}  // namespace tarn_agents::tarn_inference::transport
