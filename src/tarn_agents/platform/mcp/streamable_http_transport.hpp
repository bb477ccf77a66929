#pragma once
// MCP over streamable HTTP: every message is a POST to one address that
// accepts "application/json, text/event-stream"; a request's answer comes as
// a JSON body or on an event stream opened by that POST. The
// "Mcp-Session-Id" the server hands out at initialisation goes with every
// later message, and the session is ended with a DELETE on close.

#include "tarn_agents/platform/mcp/http_settings.hpp"
#include "tarn_agents/platform/mcp/transport.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/net/sse.hpp"

#include <deque>
#include <optional>

namespace tarn_agents::mcp {

class StreamableHttpTransport : public ClientTransport {
 public:
  explicit StreamableHttpTransport(HttpSettings settings);
  ~StreamableHttpTransport() override;

  aio::awaitable<void> start() override;
  aio::awaitable<void> send(boost::json::object message) override;
  aio::awaitable<std::optional<boost::json::value>> receive() override;
  aio::awaitable<void> close() override;
  void set_protocol_version(std::string version) override { protocol_version_ = std::move(version); }
  std::string describe() const override;

  const std::string& session_id() const noexcept { return session_id_; }

 private:
  struct OpenStream {
    net::StreamResponse response;
    aio::AsyncGenerator<net::SseEvent> events;
  };

  net::Headers message_headers() const;
  aio::awaitable<void> close_streams();

  HttpSettings settings_;
  net::Client client_;
  std::string session_id_;
  std::string protocol_version_;
  std::deque<boost::json::value> inbox_;
  std::deque<OpenStream> streams_;
};

}  // namespace tarn_agents::mcp
