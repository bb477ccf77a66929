#include "tarn_agents/platform/mcp/streamable_http_transport.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/mcp/http_messages.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

net::ClientOptions client_options(const HttpSettings& settings) {
  net::ClientOptions options;
  options.timeout = settings.timeout;
  options.headers = settings.headers;
  options.max_response_bytes = settings.max_message_bytes;
  return options;
}

}  // namespace

StreamableHttpTransport::StreamableHttpTransport(HttpSettings settings)
    : settings_(std::move(settings)), client_(client_options(settings_)) {}

StreamableHttpTransport::~StreamableHttpTransport() = default;

std::string StreamableHttpTransport::describe() const { return "MCP server at '" + settings_.url + "'"; }

aio::awaitable<void> StreamableHttpTransport::start() { co_return; }

net::Headers StreamableHttpTransport::message_headers() const {
  net::Headers headers;
  if (!session_id_.empty()) headers.set("Mcp-Session-Id", session_id_);
  if (!protocol_version_.empty()) headers.set("MCP-Protocol-Version", protocol_version_);
  return headers;
}

aio::awaitable<void> StreamableHttpTransport::send(json::object message) {
  net::Headers headers = message_headers();
  headers.set("Content-Type", "application/json");
  headers.set("Accept", "application/json, text/event-stream");
  net::Request request("POST", settings_.url, headers, common::json_text(message));
  net::StreamResponse response = co_await open_exchange(client_, std::move(request), describe(), settings_.timeout);
  if (response.status == 404 && !session_id_.empty()) {
    // A new session starts without the old one's id and revision.
    std::string dropped = std::exchange(session_id_, {});
    protocol_version_.clear();
    throw SessionNotFoundError(describe() + " no longer knows the session '" + dropped + "'", std::move(message));
  }
  if (!response.is_success()) co_await raise_http_failure(std::move(response), describe());
  if (std::optional<std::string> id = response.headers.get("Mcp-Session-Id"); id && !id->empty()) session_id_ = *id;
  if (response.status == 202 || response.status == 204) {
    co_await response.read();
    co_return;
  }
  // Only a request has an answer: a body sent back for a notification or for
  // an answer of ours is not one, and is left unread.
  if (!message.contains("method") || !message.contains("id")) co_return;
  if (net::has_media_type(response.headers, "text/event-stream")) {
    auto events = read_message_events(response.body(), settings_.max_message_bytes);
    streams_.push_back(OpenStream{std::move(response), std::move(events)});
    co_return;
  }
  std::string body = co_await read_message_body(std::move(response), settings_.max_message_bytes, describe());
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) co_return;
  json::value value = parse_message(body, describe());
  // A batch of answers is taken message by message.
  if (json::array* batch = value.if_array()) {
    for (json::value& item : *batch) inbox_.push_back(std::move(item));
  } else {
    inbox_.push_back(std::move(value));
  }
}

aio::awaitable<std::optional<json::value>> StreamableHttpTransport::receive() {
  while (true) {
    if (!inbox_.empty()) {
      json::value message = std::move(inbox_.front());
      inbox_.pop_front();
      co_return message;
    }
    if (streams_.empty()) co_return std::nullopt;
    std::optional<net::SseEvent> event =
        co_await next_message_event(streams_.front().events, settings_.max_message_bytes, describe());
    if (!event) {
      // The answer's stream has ended: it has nothing more to give.
      streams_.pop_front();
      continue;
    }
    if (event->event != "message" || event->data.empty()) continue;
    co_return parse_message(event->data, describe());
  }
}

aio::awaitable<void> StreamableHttpTransport::close_streams() {
  while (!streams_.empty()) {
    try {
      co_await streams_.front().events.aclose();
    } catch (...) {
      aio::rethrow_if_cancelled();
    }
    streams_.pop_front();
  }
}

aio::awaitable<void> StreamableHttpTransport::close() {
  std::exception_ptr failure;
  try {
    co_await close_streams();
    if (!session_id_.empty()) {
      // Ending the session is a courtesy: a server may refuse it (405).
      net::Request request("DELETE", settings_.url, message_headers());
      session_id_.clear();
      co_await client_.request(std::move(request));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  streams_.clear();
  inbox_.clear();
  aio::rethrow_if_cancelled(failure);
}

}  // namespace tarn_agents::mcp
