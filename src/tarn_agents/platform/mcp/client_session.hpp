#pragma once
// One MCP client session over a transport:
//
//   mcp::ClientSession session(std::make_unique<mcp::StdioTransport>(process));
//   co_await session.initialize();
//   std::vector<mcp::Tool> tools = co_await session.list_tools();
//   mcp::CallToolResult r = co_await session.call_tool("echo", args);
//   co_await session.close();
//
// Requests go one at a time: a session serves one caller, and callers that
// run side by side open a session each. While a request waits, the server's
// own requests are answered ("ping"; anything else "Method not found"),
// its notifications are ignored and an answer with an id nobody waits for
// is logged and dropped. A request that gets no answer within its time-out
// is cancelled with "notifications/cancelled" and raises common::TimeoutError;
// a cancelled caller's request is cancelled at the server the same way. An
// error answer raises McpError with the server's code and text. A server
// that answers that it no longer knows the session (HTTP 404) gets a new
// session, once, in which the request is sent again; a second loss fails the
// request with common::ConnectionError.
//
// A session is used on the loop it was initialized on. Over stdio it may
// outlive that loop (kept past the run_blocking that started it):
// destroying or closing it then kills and reaps its server and touches
// nothing of the loop, and a request fails with common::ConnectionError.
// The HTTP transports' sessions are used and ended on their loop.

#include "tarn_agents/platform/mcp/transport.hpp"
#include "tarn_agents/platform/mcp/types.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::mcp {

struct SessionOptions {
  // Limit for each request's answer (initialize included).
  std::chrono::milliseconds request_timeout = std::chrono::seconds(60);
  Implementation client_info{"tarn-agents-mcp", "1.0.0"};
  // The name the application knows the server by (its key in an agent's MCP
  // settings), for the session's warnings; empty: the transport's own
  // description of the server.
  std::string server_name;
};

class ClientSession {
 public:
  explicit ClientSession(std::unique_ptr<ClientTransport> transport, SessionOptions options = {});
  ~ClientSession();
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Starts the transport and runs the handshake: "initialize" asking for the
  // latest revision, a check that the server's revision is one this client
  // speaks, then "notifications/initialized".
  aio::awaitable<InitializeResult> initialize();

  // Every tool, following "nextCursor" from page to page. An entry that is
  // not a tool record (no name, a member of the wrong type, an input schema
  // that is not a map) is left out with a warning naming the server, the
  // entry and the fault, so that the server's other tools stay usable. Each
  // tool's patterns are compiled here and kept in Tool::patterns, within 1 s
  // of CPU time for the whole list: past it, a tool whose patterns are not
  // compiled yet is left out the same way.
  aio::awaitable<std::vector<Tool>> list_tools();
  aio::awaitable<CallToolResult> call_tool(std::string name, boost::json::object arguments,
                                           std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  aio::awaitable<std::vector<Resource>> list_resources();
  aio::awaitable<std::vector<ResourceContents>> read_resource(std::string uri);
  aio::awaitable<void> ping();

  // Any request; the answer's "result".
  aio::awaitable<boost::json::value> request(std::string method, boost::json::object params,
                                             std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Ends the session and its transport; never throws (a cancellation aside).
  aio::awaitable<void> close();

  const std::optional<InitializeResult>& server() const noexcept { return server_; }
  ClientTransport& transport() noexcept { return *transport_; }

 private:
  boost::json::object initialize_params() const;
  // Checks the server's revision and says "initialized".
  aio::awaitable<InitializeResult> conclude_handshake(boost::json::value answer);
  aio::awaitable<boost::json::value> exchange(std::int64_t id, std::string method, boost::json::object params);
  aio::awaitable<void> send_in_new_session(boost::json::object message);
  aio::awaitable<boost::json::value> await_answer(std::int64_t id, std::string method);
  aio::awaitable<void> answer_server_request(boost::json::object request);
  aio::awaitable<void> send_cancelled(std::int64_t id, std::string reason);
  std::string server_label() const;

  std::unique_ptr<ClientTransport> transport_;
  SessionOptions options_;
  std::optional<InitializeResult> server_;
  std::int64_t next_id_ = 0;
  bool busy_ = false;
  bool started_ = false;
};

}  // namespace tarn_agents::mcp
