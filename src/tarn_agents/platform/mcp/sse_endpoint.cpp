#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/mcp/session_registry.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include "tarn_agents/platform/common/py_json.hpp"
#include <boost/url.hpp>

#include <deque>
#include <mutex>

namespace asio = boost::asio;
namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

constexpr std::size_t MAX_QUEUED_MESSAGES = 10000;

// The messages waiting for one SSE stream. Owned by the stream's handler;
// the registry holds it weakly, so a message for a stream that has gone is
// dropped.
struct Outbox {
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  explicit Outbox(const aio::executor& executor) : wake(executor, 1) {}

  void push(std::string message) {
    {
      std::lock_guard lock(mutex);
      if (messages.size() >= MAX_QUEUED_MESSAGES) return;
      messages.push_back(std::move(message));
    }
    wake.try_send(boost::system::error_code());
  }
  std::deque<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(messages, {});
  }

  std::mutex mutex;
  std::deque<std::string> messages;
  Signal wake;
};

struct SseState {
  SseState(std::shared_ptr<const Server> server, std::string message_path, std::size_t max_sessions)
      : server(std::move(server)), message_path(std::move(message_path)), sessions(max_sessions) {}
  std::shared_ptr<const Server> server;
  std::string message_path;
  SessionRegistry<std::weak_ptr<Outbox>> sessions;
};

// Forgets the session when its stream's handler ends, however it ends.
struct Registration {
  Registration(SseState& state, std::string id) : state(state), id(std::move(id)) {}
  ~Registration() { state.sessions.remove(id); }
  SseState& state;
  std::string id;
};

aio::awaitable<net::ServerResponse> open_stream(std::shared_ptr<SseState> state, net::Exchange& exchange) {
  auto outbox = std::make_shared<Outbox>(co_await aio::current_executor());
  const std::string id = common::uuid4();
  state->sessions.add(id, outbox);
  Registration registration(*state, id);
  co_await exchange.start_sse();
  net::SseEvent endpoint("endpoint", state->message_path + "?session_id=" + id);
  co_await exchange.send_event(endpoint);
  while (true) {
    for (std::string& message : outbox->take()) {
      net::SseEvent event("message", std::move(message));
      co_await exchange.send_event(event);
    }
    co_await outbox->wake.async_receive(aio::use_awaitable);
  }
}

std::string session_of(const std::string& query) {
  auto params = boost::urls::parse_query(query);
  if (!params) return {};
  for (auto param : boost::urls::params_view(*params, boost::urls::encoding_opts{true}))
    if (param.key == "session_id") return std::string(param.value);
  return {};
}

// Runs after the POST was answered; the answer goes to the stream.
aio::awaitable<void> deliver(std::shared_ptr<SseState> state, std::weak_ptr<Outbox> target, json::value message) {
  std::optional<json::value> answer;
  try {
    answer = co_await state->server->handle(std::move(message));
  } catch (...) {
    aio::rethrow_if_cancelled();
  }
  if (!answer) co_return;
  if (std::shared_ptr<Outbox> outbox = target.lock()) outbox->push(common::json_text(*answer));
}

aio::awaitable<net::ServerResponse> post_message(std::shared_ptr<SseState> state, net::Exchange& exchange) {
  const net::ServerRequest& request = exchange.request();
  const std::string id = session_of(request.query);
  if (id.empty()) co_return net::ServerResponse::text("session_id is required", 400);
  std::optional<std::weak_ptr<Outbox>> target = state->sessions.find(id);
  if (!target || target->expired()) co_return net::ServerResponse::text("Could not find session", 404);
  boost::system::error_code ec;
  json::value message = common::parse_json(request.body, ec);
  if (ec) co_return net::ServerResponse::text("Could not parse message", 400);
  asio::co_spawn(co_await aio::current_executor(), deliver(state, *target, std::move(message)), asio::detached);
  co_return net::ServerResponse::text("Accepted", 202);
}

}  // namespace

void mount_sse(net::Server& http, std::shared_ptr<const Server> server, std::string stream_path,
               std::string message_path, std::size_t max_sessions) {
  auto state = std::make_shared<SseState>(std::move(server), message_path, max_sessions);
  http.route("GET", stream_path, [state](net::Exchange& exchange) { return open_stream(state, exchange); });
  http.route("POST", message_path, [state](net::Exchange& exchange) { return post_message(state, exchange); });
}

}  // namespace tarn_agents::mcp
