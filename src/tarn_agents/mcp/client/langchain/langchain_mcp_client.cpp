#include "tarn_agents/mcp/client/langchain/langchain_mcp_client.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

aio::awaitable<chat::Tools> LangchainMCPClient::get_tools() {
  throw common::NotImplementedError("LangchainMCPClient: MCP server sessions are not available in this build");
  co_return chat::Tools{};
}

}  // namespace tarn_agents
