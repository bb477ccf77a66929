#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"
#include "tarn_agents/platform/mcp/detail/endpoint_sessions.hpp"
#include "tarn_agents/platform/mcp/detail/protocol_version_header.hpp"

namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

// A streamable-HTTP session holds nothing but its place in the table.
struct OpenSession {};

struct StreamableHttpState {
  StreamableHttpState(std::shared_ptr<const Server> server, const HttpEndpointOptions& options)
      : server(std::move(server)), sessions(session_limits(options)) {}
  std::shared_ptr<const Server> server;
  SessionRegistry<OpenSession> sessions;
};

net::ServerResponse rpc_failure(int status, int code, std::string text) {
  return net::ServerResponse::json(make_error(nullptr, code, text), status);
}

net::ServerResponse too_many_sessions(std::chrono::seconds retry_after) {
  net::ServerResponse response =
      rpc_failure(503, -32000, "Service Unavailable: every session is in use; try again later");
  response.headers.set("Retry-After", std::to_string(retry_after.count()));
  return response;
}

// The failure answer for a message of a session, or nothing when the session
// is known (its use renewed, as `kind` says) and the message's revision is
// spoken here.
std::optional<net::ServerResponse> check_session(StreamableHttpState& state, const net::ServerRequest& request,
                                                 SessionUse kind) {
  std::optional<std::string> given = request.header("Mcp-Session-Id");
  if (!given || given->empty())
    return rpc_failure(400, INVALID_REQUEST, "Bad Request: Mcp-Session-Id header is required");
  std::vector<OpenSession> dropped;
  if (!state.sessions.use(*given, dropped, kind)) return rpc_failure(404, -32001, "Session not found");
  if (std::optional<std::string> refused = unsupported_protocol_version(request))
    return rpc_failure(400, -32000, *refused);
  return std::nullopt;
}

aio::awaitable<net::ServerResponse> post_message(std::shared_ptr<StreamableHttpState> state, net::Exchange& exchange) {
  const net::ServerRequest& request = exchange.request();
  boost::system::error_code ec;
  json::value message = common::parse_json(request.body, ec);
  if (ec) co_return rpc_failure(400, PARSE_ERROR, "Parse error");
  std::string session_id;
  const SessionUse kind = use_of(message);
  if (is_method(message, "initialize")) {
    // The revision is agreed on in the message itself.
    session_id = common::uuid4();
    auto admission = state->sessions.add(session_id, request.remote_address(), OpenSession{});
    if (!admission.admitted) co_return too_many_sessions(admission.retry_after);
  } else {
    if (std::optional<net::ServerResponse> refused = check_session(*state, request, kind))
      co_return std::move(*refused);
    session_id = *request.header("Mcp-Session-Id");
  }
  // A long call keeps its session at work, and renews it at its end.
  std::optional<WorkUnderWay<OpenSession>> under_way;
  if (kind == SessionUse::work) under_way.emplace(state->sessions, session_id);
  std::optional<json::value> answer = co_await state->server->handle(std::move(message));
  under_way.reset();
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
  const net::ServerRequest& request = exchange.request();
  // Ending a session renews nothing: it goes now.
  if (std::optional<net::ServerResponse> refused = check_session(*state, request, SessionUse::handshake))
    co_return std::move(*refused);
  state->sessions.remove(*request.header("Mcp-Session-Id"));
  co_return net::ServerResponse::text("");
}

aio::awaitable<net::ServerResponse> no_stream(net::Exchange&) {
  net::ServerResponse response = net::ServerResponse::text("Method Not Allowed", 405);
  response.headers.set("Allow", "POST, DELETE");
  co_return response;
}

}  // namespace

void mount_streamable_http(net::Server& http, std::shared_ptr<const Server> server, std::string path,
                           HttpEndpointOptions options) {
  auto state = std::make_shared<StreamableHttpState>(std::move(server), options);
  std::vector<std::string> paths{path};
  if (path.size() > 1 && path.back() == '/') paths.push_back(path.substr(0, path.size() - 1));
  for (const std::string& served : paths) {
    http.route("POST", served, [state](net::Exchange& exchange) { return post_message(state, exchange); });
    http.route("DELETE", served, [state](net::Exchange& exchange) { return delete_session(state, exchange); });
    http.route("GET", served, no_stream);
  }
}

}  // namespace tarn_agents::mcp
