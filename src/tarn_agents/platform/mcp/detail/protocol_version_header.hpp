#pragma once
// The "MCP-Protocol-Version" header of a message posted over HTTP after the
// handshake: the revision the message is sent in.

#include "tarn_agents/platform/net/server.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::mcp {

// What a server assumes of a message without the header.
inline constexpr std::string_view ASSUMED_PROTOCOL_VERSION = "2025-03-26";

// The text of the 400 answer to a message whose header names a revision this
// server does not speak (an invalid one included); nothing when it speaks it
// or no header came.
std::optional<std::string> unsupported_protocol_version(const net::ServerRequest& request);

}  // namespace tarn_agents::mcp
