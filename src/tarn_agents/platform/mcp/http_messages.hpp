#pragma once
// Helpers the two HTTP transports share: reaching the server, reading a JSON
// message out of a body or an event stream within the message limit, and the
// error for an HTTP answer that is not a success.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/net/sse.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::mcp {

// Sends `request` and waits for the answer's head. A server that cannot be
// reached is named: common::ConnectionError "Failed to reach {where}: {cause}",
// common::TimeoutError "{where} did not answer in time: {cause}". A server
// that is busy (503) and says when to try again (Retry-After in seconds, at
// most `busy_wait_limit`) is waited for and asked once more; its second
// answer is the answer.
aio::awaitable<net::StreamResponse> open_exchange(net::Client client, net::Request request, std::string where,
                                                  std::chrono::milliseconds busy_wait_limit);

// The JSON value of `text`; McpError naming `where` when it is not JSON.
boost::json::value parse_message(std::string_view text, const std::string& where);

// The whole body of an answer; message_too_large past `limit` bytes.
aio::awaitable<std::string> read_message_body(net::StreamResponse response, std::size_t limit, std::string where);

// The events of an event stream that carries messages of at most `limit`
// bytes. The reader's own bound leaves room for the field names, so an
// event is refused by the size of its data alone (next_message_event).
aio::AsyncGenerator<net::SseEvent> read_message_events(aio::AsyncGenerator<std::string> body, std::size_t limit);
// The next event of such a reader; message_too_large for one over `limit`.
aio::awaitable<std::optional<net::SseEvent>> next_message_event(aio::AsyncGenerator<net::SseEvent>& events,
                                                                std::size_t limit, const std::string& where);

// Reads a little of a failed answer's body and raises common::ConnectionError
// "{where} answered HTTP {status} {reason}: {body}".
aio::awaitable<void> raise_http_failure(net::StreamResponse response, std::string where);

}  // namespace tarn_agents::mcp
