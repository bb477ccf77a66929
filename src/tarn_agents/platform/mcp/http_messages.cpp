#include "tarn_agents/platform/mcp/http_messages.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"

namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

// Room for "data: " and the line ends around the largest message.
constexpr std::size_t EVENT_FIELD_ROOM = 64;

}  // namespace

json::value parse_message(std::string_view text, const std::string& where) {
  boost::system::error_code ec;
  json::value value = common::parse_json(text, ec);
  if (ec) throw McpError(common::redact_secrets(where + " sent a message that is not JSON: '" + excerpt(text) + "'"));
  return value;
}

aio::awaitable<std::string> read_message_body(net::StreamResponse response, std::size_t limit, std::string where) {
  std::string body;
  auto chunks = response.body();
  while (std::optional<std::string> chunk = co_await chunks.next()) {
    if (chunk->size() > limit - body.size()) throw message_too_large(where, limit);
    if (body.empty()) {
      body = std::move(*chunk);  // a body in one chunk is not copied
    } else {
      body.append(*chunk);
    }
  }
  co_return body;
}

aio::AsyncGenerator<net::SseEvent> read_message_events(aio::AsyncGenerator<std::string> body, std::size_t limit) {
  return net::read_sse(std::move(body), limit + EVENT_FIELD_ROOM);
}

aio::awaitable<std::optional<net::SseEvent>> next_message_event(aio::AsyncGenerator<net::SseEvent>& events,
                                                                std::size_t limit, const std::string& where) {
  std::optional<net::SseEvent> event;
  try {
    event = co_await events.next();
  } catch (const common::ValueError&) {
    // The reader's only refusal: a line or an event past its bound.
    throw message_too_large(where, limit);
  }
  if (event && event->data.size() > limit) throw message_too_large(where, limit);
  co_return event;
}

aio::awaitable<void> raise_http_failure(net::StreamResponse response, std::string where) {
  std::string body;
  try {
    auto chunks = response.body();
    while (body.size() < 2048) {
      std::optional<std::string> chunk = co_await chunks.next();
      if (!chunk) break;
      body += *chunk;
    }
  } catch (...) {
    aio::rethrow_if_cancelled();
  }
  std::string text = where + " answered HTTP " + std::to_string(response.status) + " " +
                     std::string(net::reason_phrase(response.status));
  if (!body.empty()) text += ": " + excerpt(body);
  throw common::ConnectionError(common::redact_secrets(text));
}

}  // namespace tarn_agents::mcp
