#pragma once
// Serves an MCP server on this process's standard input and output, one JSON
// message per line, until the input ends. Blocks. Log output must go to
// standard error meanwhile: standard output carries the protocol only.

#include "tarn_agents/platform/mcp/protocol.hpp"
#include "tarn_agents/platform/mcp/server.hpp"

namespace tarn_agents::mcp {

// `input` and `output` are file descriptors (standard input and output by
// default). A line longer than `max_message_bytes` is answered with a
// JSON-RPC error and skipped.
void serve_stdio(const Server& server, int input = 0, int output = 1,
                 std::size_t max_message_bytes = DEFAULT_MAX_MESSAGE_BYTES);

}  // namespace tarn_agents::mcp
