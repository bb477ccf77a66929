#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"
#include "tarn_agents/platform/mcp/session_registry.hpp"

namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

struct StreamableHttpState {
  StreamableHttpState(std::shared_ptr<const Server> server, std::size_t max_sessions)
      : server(std::move(server)), sessions(max_sessions) {}
  std::shared_ptr<const Server> server;
  SessionRegistry<bool> sessions;
};

bool is_initialize(const json::value& message) {
  const json::object* object = message.if_object();
  if (!object) return false;
  const json::value* method = object->if_contains("method");
  return method && method->is_string() && method->get_string() == "initialize";
}

net::ServerResponse rpc_failure(int status, int code, std::string text) {
  return net::ServerResponse::json(make_error(nullptr, code, text), status);
}

aio::awaitable<net::ServerResponse> post_message(std::shared_ptr<StreamableHttpState> state, net::Exchange& exchange) {
  const net::ServerRequest& request = exchange.request();
  boost::system::error_code ec;
  json::value message = common::parse_json(request.body, ec);
  if (ec) co_return rpc_failure(400, PARSE_ERROR, "Parse error");
  std::string session_id;
  if (is_initialize(message)) {
    session_id = common::uuid4();
    state->sessions.add(session_id, true);
  } else {
    std::optional<std::string> given = request.header("Mcp-Session-Id");
    if (!given || given->empty())
      co_return rpc_failure(400, INVALID_REQUEST, "Bad Request: Mcp-Session-Id header is required");
    if (!state->sessions.find(*given)) co_return rpc_failure(404, INVALID_REQUEST, "Session not found");
    session_id = *given;
  }
  std::optional<json::value> answer = co_await state->server->handle(std::move(message));
  net::ServerResponse response;
  if (answer) {
    response = net::ServerResponse::json(*answer);
  } else {
    response.status = 202;
  }
  response.headers.set("Mcp-Session-Id", session_id);
  co_return response;
}

aio::awaitable<net::ServerResponse> delete_session(std::shared_ptr<StreamableHttpState> state,
                                                   net::Exchange& exchange) {
  std::optional<std::string> given = exchange.request().header("Mcp-Session-Id");
  if (!given || given->empty())
    co_return rpc_failure(400, INVALID_REQUEST, "Bad Request: Mcp-Session-Id header is required");
  if (!state->sessions.remove(*given)) co_return rpc_failure(404, INVALID_REQUEST, "Session not found");
  co_return net::ServerResponse::text("");
}

aio::awaitable<net::ServerResponse> no_stream(net::Exchange&) {
  net::ServerResponse response = net::ServerResponse::text("Method Not Allowed", 405);
  response.headers.set("Allow", "POST, DELETE");
  co_return response;
}

}  // namespace

void mount_streamable_http(net::Server& http, std::shared_ptr<const Server> server, std::string path,
                           std::size_t max_sessions) {
  auto state = std::make_shared<StreamableHttpState>(std::move(server), max_sessions);
  std::vector<std::string> paths{path};
  if (path.size() > 1 && path.back() == '/') paths.push_back(path.substr(0, path.size() - 1));
  for (const std::string& served : paths) {
    http.route("POST", served, [state](net::Exchange& exchange) { return post_message(state, exchange); });
    http.route("DELETE", served, [state](net::Exchange& exchange) { return delete_session(state, exchange); });
    http.route("GET", served, no_stream);
  }
}

}  // namespace tarn_agents::mcp
