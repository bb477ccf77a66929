#pragma once
// The client role of the A2A protocol: JSON-RPC 2.0 over HTTP to the endpoint
// an agent card names.
//
//   a2a::A2AClient client(net::Client(options), card);
//   auto events = client.send_message_streaming(params);
//   while (auto r = co_await events.next())
//     if (r->is_success()) handle(r->result());   // Task, Message or an update
//
// `send_message_streaming` posts `message/stream` and yields one response per
// server-sent event (all carry the request's id); a response carrying `error`
// is yielded as such, never as a success. The HTTP exchange lives inside the
// generator: when the consumer closes or drops it, the connection is closed.
// A client made from a card that says `capabilities.streaming: false` posts
// `message/send` instead and yields its one answer (the task or message, or
// the error) through the same stream; a card that says nothing of streaming
// is streamed to.
//
// Failures raise: transport failures and time-outs as the net layer reports
// them (common::ConnectionError, common::TimeoutError), a non-2xx status as
// ClientHttpError, a body that is not the JSON the protocol requires as
// ClientJsonError, and a result that fails validation as
// common::ValidationError naming the field.

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/a2a/events.hpp"
#include "tarn_agents/platform/a2a/jsonrpc.hpp"
#include "tarn_agents/platform/a2a/params.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace tarn_agents::a2a {

// The peer answered with an HTTP error status.
class ClientHttpError : public common::ConnectionError {
 public:
  ClientHttpError(int status, const std::string& message)
      : common::ConnectionError("HTTP Error " + std::to_string(status) + ": " + message), status_(status) {}
  const char* kind() const noexcept override { return "A2AClientHTTPError"; }
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// The peer's body is not the JSON (or event stream) the protocol requires.
class ClientJsonError : public common::ValueError {
 public:
  explicit ClientJsonError(const std::string& message) : common::ValueError("JSON Error: " + message) {}
  const char* kind() const noexcept override { return "A2AClientJSONError"; }
};

using SendMessageResult = std::variant<Task, Message>;

class A2AClient {
 public:
  // Talks to the card's `url`, streaming only when the card allows it.
  A2AClient(net::Client http, const AgentCard& card);
  A2AClient(net::Client http, std::string url);

  const std::string& url() const noexcept { return url_; }

  // Each call takes a request id; a null id gets a new UUID4 text. The
  // awaitables and the stream keep copies of what they need, so the client
  // may be dropped before they run.
  aio::awaitable<Response<SendMessageResult>> send_message(MessageSendParams params, json::value id = nullptr) const;
  aio::AsyncGenerator<Response<Event>> send_message_streaming(MessageSendParams params,
                                                               json::value id = nullptr) const;
  aio::awaitable<Response<Task>> get_task(TaskQueryParams params, json::value id = nullptr) const;
  aio::awaitable<Response<Task>> cancel_task(TaskIdParams params, json::value id = nullptr) const;

  // The raw exchange: posts `request` and returns the JSON-RPC response.
  aio::awaitable<JsonRpcResponse> call(JsonRpcRequest request) const;

 private:
  net::Client http_;
  std::string url_;
  bool streaming_ = true;  // false: the card says the agent does not stream
};

// The address of the card below `base_url` (its trailing slashes removed).
std::string agent_card_url(std::string_view base_url, std::string_view path = AGENT_CARD_WELL_KNOWN_PATH);

// Fetches and validates the card published below `base_url`.
aio::awaitable<AgentCard> fetch_agent_card(net::Client http, std::string base_url,
                                           std::string path = std::string(AGENT_CARD_WELL_KNOWN_PATH));

// The readers of the peer's answers (exposed for tests and fuzzing): a
// `message/send` response body, and one streamed response (the JSON text of
// an event's data) whose result is an event. They throw as the calls do.
Response<SendMessageResult> parse_send_response(std::string_view body);
Response<Event> parse_stream_response(std::string_view data);

}  // namespace tarn_agents::a2a
