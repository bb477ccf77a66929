#pragma once
// What the two HTTP transports are given: the address, extra headers (an
// "Authorization: Bearer ..." among them when the server wants one) and
// their limits.

#include "tarn_agents/platform/mcp/protocol.hpp"
#include "tarn_agents/platform/net/headers.hpp"

#include <chrono>
#include <cstddef>
#include <string>

namespace tarn_agents::mcp {

struct HttpSettings {
  std::string url;
  net::Headers headers;
  // Connecting, and any stretch of a POST's exchange without progress.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // How long an open event stream may stay silent.
  std::chrono::milliseconds sse_read_timeout = std::chrono::minutes(5);
  std::size_t max_message_bytes = DEFAULT_MAX_MESSAGE_BYTES;
};

}  // namespace tarn_agents::mcp
