#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/mcp/detail/endpoint_sessions.hpp"
#include "tarn_agents/platform/mcp/detail/protocol_version_header.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include "tarn_agents/platform/common/py_json.hpp"
#include <boost/url.hpp>

#include <deque>
#include <mutex>

namespace asio = boost::asio;
namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

// The messages waiting for one SSE stream, bounded in number and bytes so a
// client that does not read cannot make the server hold without end. Owned
// by the stream's handler; the registry holds it weakly, so a message for a
// stream that has gone is dropped. Closing it ends the stream.
class Outbox {
 public:
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  Outbox(const aio::executor& executor, const HttpEndpointOptions& options)
      : wake(executor, 1), max_messages_(options.max_queued_messages), max_bytes_(options.max_queued_bytes) {}

  // Queues a message; false when it does not fit (an empty queue takes any
  // one message, which could never be sent otherwise).
  bool push(std::string message) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return true;
      if (!messages_.empty() && (messages_.size() >= max_messages_ || bytes_ + message.size() > max_bytes_))
        return false;
      bytes_ += message.size();
      messages_.push_back(std::move(message));
    }
    wake.try_send(boost::system::error_code());
    return true;
  }
  // Whether the queue is at a bound: its client has stopped reading.
  bool backlogged() const {
    std::lock_guard lock(mutex_);
    return messages_.size() >= max_messages_ || bytes_ >= max_bytes_;
  }
  // The next message to write, taken out.
  std::optional<std::string> pop() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return std::nullopt;
    std::string message = std::move(messages_.front());
    messages_.pop_front();
    bytes_ -= message.size();
    return message;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      messages_.clear();
      bytes_ = 0;
    }
    wake.try_send(boost::system::error_code());
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  Signal wake;

 private:
  const std::size_t max_messages_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::deque<std::string> messages_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

using Sessions = SessionRegistry<std::weak_ptr<Outbox>>;

struct SseState {
  SseState(std::shared_ptr<const Server> server, std::string message_path, const HttpEndpointOptions& options)
      : server(std::move(server)),
        message_path(std::move(message_path)),
        options(options),
        sessions(session_limits(options)) {}
  std::shared_ptr<const Server> server;
  std::string message_path;
  HttpEndpointOptions options;
  Sessions sessions;
};

// Sessions the registry dropped end their streams.
void close_streams(const std::vector<std::weak_ptr<Outbox>>& dropped) {
  for (const std::weak_ptr<Outbox>& session : dropped)
    if (std::shared_ptr<Outbox> outbox = session.lock()) outbox->close();
}

// Forgets the session when its stream's handler ends, however it ends.
struct Registration {
  Registration(SseState& state, std::string id) : state(state), id(std::move(id)) {}
  ~Registration() { state.sessions.remove(id); }
  SseState& state;
  std::string id;
};

aio::awaitable<net::ServerResponse> open_stream(std::shared_ptr<SseState> state, net::Exchange& exchange) {
  auto outbox = std::make_shared<Outbox>(co_await aio::current_executor(), state->options);
  const std::string id = common::uuid4();
  Sessions::Admission admission = state->sessions.add(id, exchange.request().remote_address(), outbox);
  close_streams(admission.dropped);
  if (!admission.admitted) {
    net::ServerResponse refused = net::ServerResponse::text("Every session is in use; try again later", 503);
    refused.headers.set("Retry-After", std::to_string(admission.retry_after.count()));
    co_return refused;
  }
  Registration registration(*state, id);
  co_await exchange.start_sse();
  net::SseEvent endpoint("endpoint", state->message_path + "?session_id=" + id);
  co_await exchange.send_event(endpoint);
  while (true) {
    while (std::optional<std::string> message = outbox->pop()) {
      net::SseEvent event("message", std::move(*message));
      co_await exchange.send_event(event);
    }
    if (outbox->closed()) co_return net::ServerResponse();
    co_await outbox->wake.async_receive(aio::use_awaitable);
  }
}

std::string session_of(const std::string& query) {
  if (!boost::urls::parse_query(query)) return {};
  // Read from the checked text: the view's constructor that reads it
  // afresh is exported by every Boost.URL release.
  for (auto param : boost::urls::params_view(query, boost::urls::encoding_opts{true}))
    if (param.key == "session_id") return std::string(param.value);
  return {};
}

// Runs after the POST was answered; the answer goes to the stream. One that
// does not fit ends the session: dropped, its client would wait for it for
// ever.
aio::awaitable<void> deliver(std::shared_ptr<SseState> state, std::string id, std::weak_ptr<Outbox> target,
                             json::value message) {
  std::optional<json::value> answer;
  try {
    // A long call keeps its session at work, and renews it at its end.
    std::optional<WorkUnderWay<std::weak_ptr<Outbox>>> under_way;
    if (use_of(message) == SessionUse::work) under_way.emplace(state->sessions, id);
    answer = co_await state->server->handle(std::move(message));
  } catch (...) {
    aio::rethrow_if_cancelled();
  }
  if (!answer) co_return;
  std::shared_ptr<Outbox> outbox = target.lock();
  if (!outbox || outbox->push(common::json_text(*answer))) co_return;
  state->sessions.remove(id);
  outbox->close();
}

aio::awaitable<net::ServerResponse> post_message(std::shared_ptr<SseState> state, net::Exchange& exchange) {
  const net::ServerRequest& request = exchange.request();
  std::string id = session_of(request.query);
  if (id.empty()) co_return net::ServerResponse::text("session_id is required", 400);
  // Read first: the handshake neither renews a session nor puts it in use.
  boost::system::error_code ec;
  json::value message = common::parse_json(request.body, ec);
  std::vector<std::weak_ptr<Outbox>> dropped;
  std::optional<std::weak_ptr<Outbox>> target =
      state->sessions.use(id, dropped, ec ? SessionUse::handshake : use_of(message));
  close_streams(dropped);
  std::shared_ptr<Outbox> outbox = target ? target->lock() : nullptr;
  if (!outbox || outbox->closed()) co_return net::ServerResponse::text("Could not find session", 404);
  if (std::optional<std::string> refused = unsupported_protocol_version(request))
    co_return net::ServerResponse::text(*refused, 400);
  const bool backlogged = outbox->backlogged();
  outbox.reset();  // the stream's handler owns it
  if (backlogged)
    co_return net::ServerResponse::text("The session's event stream is not being read; try again later", 503);
  if (ec) co_return net::ServerResponse::text("Could not parse message", 400);
  const aio::executor executor = co_await aio::current_executor();
  asio::co_spawn(executor, deliver(state, std::move(id), *target, std::move(message)), asio::detached);
  co_return net::ServerResponse::text("Accepted", 202);
}

}  // namespace

void mount_sse(net::Server& http, std::shared_ptr<const Server> server, std::string stream_path,
               std::string message_path, HttpEndpointOptions options) {
  auto state = std::make_shared<SseState>(std::move(server), message_path, options);
  http.route("GET", stream_path, [state](net::Exchange& exchange) { return open_stream(state, exchange); });
  http.route("POST", message_path, [state](net::Exchange& exchange) { return post_message(state, exchange); });
}

}  // namespace tarn_agents::mcp
