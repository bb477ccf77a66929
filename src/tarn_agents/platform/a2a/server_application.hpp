#pragma once
// The HTTP face of an A2A server.
//
//   auto handler = std::make_shared<a2a::DefaultRequestHandler>(executor, std::make_shared<a2a::InMemoryTaskStore>());
//   a2a::WebApplication app = a2a::A2AServerApplication(card, handler).build();
//   net::Server server({.port = 9999, .threads = std::thread::hardware_concurrency()});
//   app.mount(server);
//   server.start();
//
// Routes: GET "/.well-known/agent.json" and "/.well-known/agent-card.json"
// give the card (clients of both protocol revisions find it); POST "/" takes
// JSON-RPC requests, answering streams as server-sent events ("text/event-
// stream", one "data:" line per response). A card whose `url` is a bare path
// (such as "/") is served with the address the client used to reach the
// server, so a server on an ephemeral port can publish a reachable card.
// A card without `protocolVersion` or `preferredTransport` is served with
// PROTOCOL_VERSION ("0.3.0") and TRANSPORT_JSONRPC ("JSONRPC").
// A client that goes away in the middle of a stream only ends its own
// stream: the run goes on (see DefaultRequestHandler). A request the server
// refuses under overload (net::ServerOptions, "Overload") is answered 503
// with Retry-After and a JSON-RPC error (-32603, id null) naming the reason.

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/a2a/request_handler.hpp"
#include "tarn_agents/platform/net/server.hpp"
#include "tarn_agents/platform/net/web_application.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tarn_agents::a2a {

// Routes served together, and the middleware around them (net/web_application.hpp).
using Route = net::Route;
using WebApplication = net::WebApplication;

class A2AServerApplication {
 public:
  A2AServerApplication(AgentCard agent_card, std::shared_ptr<RequestHandler> http_handler);

  // The card routes and the JSON-RPC route.
  std::vector<Route> routes() const;
  // An application of routes() followed by `extra_routes`.
  WebApplication build(std::vector<Route> extra_routes = {}) const;

 private:
  AgentCard card_;
  std::shared_ptr<RequestHandler> handler_;
};

}  // namespace tarn_agents::a2a
