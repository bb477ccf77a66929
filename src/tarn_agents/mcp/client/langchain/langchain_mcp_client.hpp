#pragma once
// LangchainMCPClient: the tools of configured MCP servers as tools of the
// tool framework. Built from the MCP server configuration (a map from server
// name to that server's settings: a command with its arguments and the
// transport "stdio", or an address with the transport "sse" or
// "streamable-http" and optionally an "api_key"; server_connection.hpp has
// every setting).
//
//   LangchainMCPClient client(mcp_config);
//   chat::Tools tools = co_await client.get_tools();
//
// `get_tools` opens a session with each server in turn, lists its tools and
// closes the session; each tool then opens a session of its own per call
// (McpTool), so the tools outlive this client and may be called side by
// side. Settings that cannot work raise common::ValueError naming the server;
// a server that cannot be reached or started, or breaks the protocol, raises
// the transport's error (common::ConnectionError, common::TimeoutError,
// mcp::McpError) led by the server's name ("MCP server 'weather': ..."). A
// tool that cannot be used (no name, an argument schema no call could
// satisfy) is left out with a warning; the server's other tools are kept.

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

  // The tools of every configured server, servers in configuration order and
  // each server's tools in its order (possibly none); each has a name and
  // can be offered to a model. A server that fails fails the whole fetch.
  virtual aio::awaitable<chat::Tools> get_tools();

 private:
  boost::json::object config_;
};

}  // namespace tarn_agents
