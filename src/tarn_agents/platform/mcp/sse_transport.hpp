#pragma once
// MCP over the HTTP+SSE transport: a GET opens an event stream whose first
// event, "endpoint", names the address to POST messages to; the server's
// messages arrive as "message" events on the stream.

#include "tarn_agents/platform/mcp/http_settings.hpp"
#include "tarn_agents/platform/mcp/transport.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/net/sse.hpp"

#include <optional>

namespace tarn_agents::mcp {

class SseTransport : public ClientTransport {
 public:
  explicit SseTransport(HttpSettings settings);
  ~SseTransport() override;

  aio::awaitable<void> start() override;
  aio::awaitable<void> send(boost::json::object message) override;
  aio::awaitable<std::optional<boost::json::value>> receive() override;
  aio::awaitable<void> close() override;
  std::string describe() const override;

  // The address messages are posted to, once the stream named it.
  const std::string& endpoint() const noexcept { return endpoint_; }

 private:
  aio::awaitable<bool> read_endpoint();

  HttpSettings settings_;
  net::Client stream_client_;
  net::Client post_client_;
  std::optional<net::StreamResponse> stream_;
  std::optional<aio::AsyncGenerator<net::SseEvent>> events_;
  std::string endpoint_;
};

}  // namespace tarn_agents::mcp
