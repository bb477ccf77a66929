#pragma once
// Client of the Anthropic Messages API: sends a request body and returns the
// answer whole or as a stream of text pieces, with the retry policy every
// provider shares.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/net/headers.hpp"
#include "tarn_agents/platform/tarn_inference/transport/answer.hpp"
#include "tarn_agents/platform/tarn_inference/transport/retrying_client.hpp"

#include <boost/json/object.hpp>

#include <string>

namespace tarn_agents::tarn_inference::anthropic {

inline constexpr const char* DEFAULT_BASE_URL = "https://api.anthropic.com";
inline constexpr const char* API_VERSION = "2023-06-01";

struct Endpoint {
  // The full address of the messages resource ("<base>/v1/messages").
  std::string url;
  // x-api-key, anthropic-version and any other fixed headers.
  net::Headers headers;
};

// The endpoint for a base address and an API key (ValueError for a key
// with line breaks).
Endpoint make_endpoint(const std::string& base_url, const std::string& api_key);

class MessagesClient {
 public:
  MessagesClient(Endpoint endpoint, transport::ClientSettings settings);

  const Endpoint& endpoint() const noexcept { return endpoint_; }
  const transport::ClientSettings& settings() const noexcept { return http_.settings(); }

  // Sends `body` (without "stream") and reads the answer.
  aio::awaitable<transport::Answer> create(boost::json::object body) const;
  // Sends `body` with "stream": true; yields the text as it arrives, then
  // the whole answer.
  aio::AsyncGenerator<transport::AnswerPiece> stream(boost::json::object body) const;

 private:
  Endpoint endpoint_;
  transport::RetryingClient http_;
};

}  // namespace tarn_agents::tarn_inference::anthropic
