#pragma once
// Client of the Chat Completions API (OpenAI and compatible endpoints):
// sends a request body, retries refused or failed attempts with back-off,
// and returns the answer whole or as a stream of text pieces.
//
// Retries follow the policy every provider shares (transport/retrying_client.hpp).
// A stream is retried only until its response headers have arrived.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/tarn_inference/transport/retrying_client.hpp"
#include "tarn_agents/platform/tarn_inference/openai/completion.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace tarn_agents::tarn_inference::openai {

struct Endpoint {
  // The full address of the chat completions resource.
  std::string url;
  // Authentication and other fixed headers.
  net::Headers headers;
  // Whether a streamed request may ask for usage with "stream_options"
  // (Azure OpenAI API versions before 2024-09-01 refuse the field).
  bool accepts_stream_options = true;
};

using ClientSettings = transport::ClientSettings;

// One piece of a streamed answer: a text delta, or (last) the whole answer.
// Not an aggregate: g++ 12 mishandles aggregate temporaries with string
// members inside a co_await expression.
struct StreamPiece {
  StreamPiece() = default;
  StreamPiece(std::string delta_, std::optional<ChatCompletion> completion_, bool refusal_ = false)
      : delta(std::move(delta_)), completion(std::move(completion_)), refusal(refusal_) {}

  std::string delta;
  std::optional<ChatCompletion> completion;
  // The delta is refusal text (the answer has no content).
  bool refusal = false;
};

class ChatCompletionsClient {
 public:
  ChatCompletionsClient(Endpoint endpoint, ClientSettings settings);

  const Endpoint& endpoint() const noexcept { return endpoint_; }
  const ClientSettings& settings() const noexcept { return http_.settings(); }

  // Sends `body` (without "stream") and reads the answer. Errors: ApiError
  // with the provider's message for a refusal, common::TimeoutError,
  // common::ConnectionError, common::ValueError for an unreadable answer.
  // Both calls leave out "tool_choice" and "parallel_tool_calls" when the
  // body offers no tools, which the API refuses.
  aio::awaitable<ChatCompletion> create(boost::json::object body) const;

  // Sends `body` with "stream": true and yields the text deltas as they
  // arrive, then one piece holding the whole answer. Usage is asked for with
  // "stream_options" unless `body` has its own (null: none) or the endpoint
  // refuses the field. An answer that is not an event stream is read as a
  // whole answer; a stream that closes before any chunk, or before [DONE]
  // without a finish reason, is a common::ConnectionError.
  aio::AsyncGenerator<StreamPiece> stream(boost::json::object body) const;

 private:
  aio::awaitable<ChatCompletion> completion_for(net::Request request) const;

  Endpoint endpoint_;
  transport::RetryingClient http_;
};

// The tool entry of a request: {"type": "function", "function": {"name",
// "description", "parameters"}}, its nodes from `nodes`.
boost::json::object function_tool(const std::string& name, const std::string& description,
                                  const boost::json::object& parameters, const boost::json::storage_ptr& nodes = {});

}  // namespace tarn_agents::tarn_inference::openai
