#pragma once
// Helpers the two HTTP transports share: reading a JSON message out of a
// text, and the error for an HTTP answer that is not a success.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace tarn_agents::mcp {

// The JSON value of `text`; McpError naming `where` when it is not JSON.
boost::json::value parse_message(std::string_view text, const std::string& where);

// Reads a little of a failed answer's body and raises common::ConnectionError
// "{where} answered HTTP {status} {reason}: {body}".
aio::awaitable<void> raise_http_failure(net::StreamResponse response, std::string where);

}  // namespace tarn_agents::mcp
