#pragma once
// LangchainMCPClient: the tools of configured MCP servers as tools of the
// tool framework. Built from the MCP server configuration (a map from server
// name to that server's settings: a command with its arguments and the
// transport "stdio", or an address with the transport "sse" or
// "streamable-http" and optionally an "api_key").
//
//   LangchainMCPClient client(mcp_config);
//   chat::Tools tools = co_await client.get_tools();
//
// The sessions with the servers arrive with the MCP client work; until then
// `get_tools` raises NotImplementedError.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/base_tool.hpp"

#include <boost/json/object.hpp>

namespace tarn_agents {

class LangchainMCPClient {
 public:
  explicit LangchainMCPClient(boost::json::object mcp_config) : config_(std::move(mcp_config)) {}
  virtual ~LangchainMCPClient() = default;
  LangchainMCPClient(const LangchainMCPClient&) = delete;
  LangchainMCPClient& operator=(const LangchainMCPClient&) = delete;

  const boost::json::object& config() const noexcept { return config_; }

  // The tools of every configured server, in a fixed order (possibly none);
  // each has a name and can be offered to a model. Whatever fails reaches
  // the caller.
  virtual aio::awaitable<chat::Tools> get_tools();

 private:
  boost::json::object config_;
};

}  // namespace tarn_agents
