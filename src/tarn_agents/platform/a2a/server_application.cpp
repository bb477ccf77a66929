#include "tarn_agents/platform/a2a/server_application.hpp"

#include "tarn_agents/platform/a2a/server_error.hpp"
#include "tarn_agents/platform/a2a/server_jsonrpc.hpp"

#include "tarn_agents/platform/common/json_text_append.hpp"

#include <array>
#include <span>

namespace tarn_agents::a2a {

namespace {

constexpr std::string_view RPC_PATH = "/";

// The card as served: a bare-path `url` joined to the address the client used.
json::object served_card(const AgentCard& card, const net::ServerRequest& request) {
  json::object out = card.to_json();
  if (card.url.empty() || card.url.front() == '/') {
    auto host = request.header("Host");
    if (host && !host->empty()) out["url"] = "http://" + *host + (card.url.empty() ? "/" : card.url);
  }
  return out;
}

aio::awaitable<net::ServerResponse> serve_card(std::shared_ptr<const AgentCard> card, net::Exchange& exchange) {
  co_return net::ServerResponse::json(served_card(*card, exchange.request()));
}

aio::awaitable<net::ServerResponse> serve_rpc(std::shared_ptr<const JsonRpcDispatcher> dispatcher,
                                              net::Exchange& exchange) {
  JsonRpcDispatcher::Reply reply = co_await dispatcher->handle_taken(exchange.take_body(), exchange.context());
  if (reply.response) co_return net::ServerResponse::text(std::move(*reply.response), 200, "application/json");
  co_await exchange.start_sse();
  // The texts of the stream's events, kept between them: an answer's event
  // is over a kilobyte, and a fresh text of that size per event costs more
  // in the allocator than writing it. The events the stream gives without
  // waiting (those its producer made in one go) go out in one write, with
  // the stream's end when the stream ended meanwhile.
  std::array<std::string, net::Exchange::MAX_DATA_BATCH> texts;
  while (auto response = co_await reply.stream->next()) {
    std::size_t ready = 0;
    for (;;) {
      texts[ready].clear();
      response->append_text(texts[ready]);
      ++ready;
      if (ready == texts.size() || !(response = reply.stream->try_next())) break;
    }
    co_await exchange.send_data(std::span<const std::string>(texts.data(), ready), reply.stream->finished());
  }
  co_return net::ServerResponse{};
}

// A request refused under overload: a JSON-RPC error without an id (the
// request was not read), as every other HTTP error of the wire is answered.
net::ServerResponse busy_rpc_answer(std::string_view reason) {
  const auto error = JsonRpcResponse::failure(
      nullptr, internal_error("the server is busy (" + std::string(reason) + "); retry later"));
  return net::ServerResponse::json(error.to_json(), 503);
}

}  // namespace

A2AServerApplication::A2AServerApplication(AgentCard agent_card, std::shared_ptr<RequestHandler> http_handler)
    : card_(std::move(agent_card)), handler_(std::move(http_handler)) {
  if (!handler_) throw common::ValueError("http_handler must not be null");
  // Clients of the newer revisions pick the transport by these two fields
  // and refuse a card without them; what the user set is kept.
  if (!card_.protocol_version) card_.protocol_version = std::string(PROTOCOL_VERSION);
  if (!card_.preferred_transport) card_.preferred_transport = std::string(TRANSPORT_JSONRPC);
}

std::vector<Route> A2AServerApplication::routes() const {
  auto card = std::make_shared<const AgentCard>(card_);
  auto dispatcher = std::make_shared<const JsonRpcDispatcher>(card_, handler_);
  net::Handler card_handler = [card](net::Exchange& exchange) { return serve_card(card, exchange); };
  std::vector<Route> out;
  out.push_back({"GET", std::string(AGENT_CARD_WELL_KNOWN_PATH), card_handler});
  out.push_back({"GET", std::string(AGENT_CARD_WELL_KNOWN_PATH_V03), card_handler});
  out.push_back({"POST", std::string(RPC_PATH),
                 [dispatcher](net::Exchange& exchange) { return serve_rpc(dispatcher, exchange); }});
  return out;
}

WebApplication A2AServerApplication::build(std::vector<Route> extra_routes) const {
  WebApplication app{routes()};
  app.busy_answer = busy_rpc_answer;
  for (auto& route : extra_routes) app.routes.push_back(std::move(route));
  return app;
}

}  // namespace tarn_agents::a2a
