#pragma once
// How to reach one configured MCP server, read from its settings:
//
//   {"command": "...", "args": [...], "env": {...}, "cwd": "...", "transport": "stdio"}
//   {"url": "http://127.0.0.1:8000/sse", "transport": "sse"}
//   {"url": "http://127.0.0.1:8000/mcp/", "transport": "streamable-http", "api_key": "..."}
//
// Optional for every transport: "timeout" (seconds a request may wait for its
// answer, 60 by default) and "max_message_bytes" (the largest message taken
// from the server, a tool's result included; 4194304, 4 MiB, by default, at
// most 1 GiB: a larger one fails the call with mcp::McpError naming the
// limit); for the HTTP ones "headers" (a map of texts),
// "api_key" (sent as "Authorization: Bearer ..." when not empty) and
// "sse_read_timeout" (seconds an event stream may stay silent, 300). Without
// a "transport", a "command" means stdio and a "url" streamable HTTP (SSE
// when its path ends in "/sse").

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/mcp/child_process.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/http_settings.hpp"

#include <boost/json/object.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarn_agents {

class McpServerConnection {
 public:
  enum class Transport { stdio, sse, streamable_http };

  // common::ValueError naming the server and the setting that is wrong.
  static McpServerConnection from_settings(std::string server_name, const boost::json::value& settings);

  const std::string& server_name() const noexcept { return server_name_; }
  Transport transport() const noexcept { return transport_; }

  // A new session, initialized. Closed again before a failure goes on.
  aio::awaitable<std::unique_ptr<mcp::ClientSession>> open_session() const;

 private:
  std::unique_ptr<mcp::ClientTransport> make_transport() const;

  std::string server_name_;
  Transport transport_ = Transport::stdio;
  mcp::ProcessOptions process_;
  mcp::HttpSettings http_;
  std::size_t max_message_bytes_ = mcp::DEFAULT_MAX_MESSAGE_BYTES;
  mcp::SessionOptions session_;
};

// Closes `session` whatever happened before (a cancellation included), then
// rethrows `failure` when there is one. Awaited where it is called.
aio::awaitable<void> close_session(std::unique_ptr<mcp::ClientSession> session, std::exception_ptr failure);

// One operation in a session of its own, closed before the result or the
// failure goes on. A failure's text leads with the server's name in the
// settings ("MCP server 'weather': Failed to reach ..."), its kind kept.
aio::awaitable<std::vector<mcp::Tool>> list_tools_once(std::shared_ptr<const McpServerConnection> connection);
aio::awaitable<std::vector<mcp::Resource>> list_resources_once(std::shared_ptr<const McpServerConnection> connection);
aio::awaitable<mcp::CallToolResult> call_tool_once(std::shared_ptr<const McpServerConnection> connection,
                                                  std::string tool_name, boost::json::object args);
aio::awaitable<std::vector<mcp::ResourceContents>> read_resource_once(
    std::shared_ptr<const McpServerConnection> connection, std::string uri);

// Logs that `connection`'s server published a tool that cannot be used and
// is left out, naming the server, the tool and the fault.
void warn_tool_left_out(const McpServerConnection& connection, const std::string& tool_name,
                        const std::string& fault);

// Makes a tool from one that `connection`'s server published; nothing, with
// the warning above, when the tool cannot be made (an argument schema no
// call could satisfy), so that the server's other tools stay usable.
template <class Make>
auto make_server_tool(const McpServerConnection& connection, const std::string& tool_name, Make&& make)
    -> decltype(make()) {
  try {
    return make();
  } catch (const common::Error& fault) {
    warn_tool_left_out(connection, tool_name, fault.what());
    return nullptr;
  }
}

}  // namespace tarn_agents
