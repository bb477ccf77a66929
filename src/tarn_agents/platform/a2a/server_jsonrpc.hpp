#pragma once
// The JSON-RPC 2.0 side of the server: a request body in, one response or a
// stream of responses out, independent of HTTP.
//
// Bad input gets the protocol's answer: a body that is not JSON -32700; not a
// request object (no "jsonrpc": "2.0", no string "method", an id that is
// neither a string, an integer nor null) -32600; an unknown method -32601;
// parameters that fail validation -32602 naming the field. The push
// notification methods answer -32003, the authenticated extended card -32007,
// and a streaming method on an agent whose card does not offer streaming
// -32004. Errors of the request handler (ServerError) become error responses;
// any other exception becomes -32603 with its text.
//
// `message/stream` and `tasks/resubscribe` answer with a stream: one response
// per event, all with the request's id; an error in the middle ends the
// stream with one error response.

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/a2a/request_handler.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::a2a {

class JsonRpcDispatcher {
 public:
  JsonRpcDispatcher(AgentCard agent_card, std::shared_ptr<RequestHandler> handler);

  // One response of a stream: an event with the request's id, or the error
  // that ends the stream. Its text is written straight from the event. The
  // event is held apart: an open stream keeps room for one response in its
  // writer and in its generator, and an event is some 460 bytes.
  struct StreamResponse {
    std::shared_ptr<const json::value> id;
    std::unique_ptr<const Event> event;
    std::optional<json::object> error;  // the whole error response

    void append_text(std::string& out) const;
  };

  struct Reply {
    // The response's JSON text. A result that is a task or a message is
    // written straight from it (its values are not built first: a message
    // of megabytes would be copied into them and then written).
    std::optional<std::string> response;
    std::optional<aio::AsyncGenerator<StreamResponse>> stream;
  };

  // `call_context`: the context variables of the call, passed to the
  // handler's message methods (null: none).
  aio::awaitable<Reply> handle(std::string_view body, std::shared_ptr<aio::Context> call_context = nullptr) const;
  // The same for a body it takes: let go of as soon as it is read, so that
  // a body of megabytes is not held for as long as the run it starts.
  aio::awaitable<Reply> handle_taken(std::string body, std::shared_ptr<aio::Context> call_context = nullptr) const;

  const AgentCard& agent_card() const noexcept { return card_; }
  const std::shared_ptr<RequestHandler>& handler() const noexcept { return handler_; }

 private:
  AgentCard card_;
  std::shared_ptr<RequestHandler> handler_;
};

}  // namespace tarn_agents::a2a
