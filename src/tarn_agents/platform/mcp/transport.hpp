#pragma once
// The client's side of one connection to an MCP server: messages out, messages
// in, and a close. A transport is used from one coroutine at a time on one
// serial executor, and must not outlive the io_context it was started on.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace tarn_agents::mcp {

class ClientTransport {
 public:
  virtual ~ClientTransport() = default;

  // Connects (starts the process, opens the event stream). Failures are
  // common::ConnectionError.
  virtual aio::awaitable<void> start() = 0;
  // Sends one message. A server that no longer knows the session raises
  // SessionNotFoundError holding the message, to be sent again in a new one.
  virtual aio::awaitable<void> send(boost::json::object message) = 0;
  // The next message from the server; nothing, or a common::ConnectionError
  // saying why, once the server has closed the connection. A message that is not JSON, or is larger than the
  // transport's limit, is an McpError. Cancelling a receive loses nothing.
  virtual aio::awaitable<std::optional<boost::json::value>> receive() = 0;
  // Ends the connection and frees what it holds; never throws. Also done,
  // without waiting, by the destructor.
  virtual aio::awaitable<void> close() = 0;

  // The revision agreed on at initialisation (HTTP sends it as a header).
  virtual void set_protocol_version(std::string) {}
  // Names the server in error texts and log lines.
  virtual std::string describe() const = 0;
};

}  // namespace tarn_agents::mcp
