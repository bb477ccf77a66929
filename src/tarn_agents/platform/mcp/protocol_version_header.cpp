#include "tarn_agents/platform/mcp/detail/protocol_version_header.hpp"

#include "tarn_agents/platform/mcp/protocol.hpp"

namespace tarn_agents::mcp {

std::optional<std::string> unsupported_protocol_version(const net::ServerRequest& request) {
  const std::string version(request.header("MCP-Protocol-Version").value_or(std::string(ASSUMED_PROTOCOL_VERSION)));
  if (is_supported_protocol_version(version)) return std::nullopt;
  std::string text = "Bad Request: Unsupported protocol version: " + excerpt(version, 64) + " (supported versions: ";
  for (std::size_t i = 0; i < SUPPORTED_PROTOCOL_VERSIONS.size(); ++i) {
    if (i > 0) text += ", ";
    text += SUPPORTED_PROTOCOL_VERSIONS[i];
  }
  return text + ")";
}

}  // namespace tarn_agents::mcp
