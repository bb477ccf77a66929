#pragma once
// Client of generateContent and streamGenerateContent (server-sent events),
// on the Gemini API with an API key or on Vertex AI with a service
// account's access token, with the retry policy every provider shares.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/net/headers.hpp"
#include "tarn_agents/platform/tarn_inference/google/access_token_source.hpp"
#include "tarn_agents/platform/tarn_inference/transport/answer.hpp"
#include "tarn_agents/platform/tarn_inference/transport/retrying_client.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace tarn_agents::tarn_inference::google {

inline constexpr const char* GEMINI_DEFAULT_BASE_URL = "https://generativelanguage.googleapis.com";

struct Endpoint {
  // The model's resource address, to which ":generateContent" and
  // ":streamGenerateContent?alt=sse" are added.
  std::string model_url;
  // x-goog-api-key for the Gemini API, and any other fixed headers.
  net::Headers headers;
  // Vertex AI: the source of the bearer token sent with each request.
  std::optional<AccessTokenSource> tokens;
};

// The Gemini API endpoint: "<base>/v1beta/models/<model>", key in x-goog-api-key.
Endpoint gemini_endpoint(const std::string& base_url, const std::string& model, const std::string& api_key);
// The Vertex AI endpoint: "<base>/v1/projects/<project>/locations/<location>/publishers/google/models/<model>";
// the base is "https://<location>-aiplatform.googleapis.com" (no prefix for "global") unless given.
Endpoint vertex_endpoint(const std::string& base_url, const std::string& project, const std::string& location,
                         const std::string& model, AccessTokenSource tokens);
std::string vertex_default_base_url(const std::string& location);

class GenerateContentClient {
 public:
  GenerateContentClient(Endpoint endpoint, transport::ClientSettings settings);

  const Endpoint& endpoint() const noexcept { return endpoint_; }
  const transport::ClientSettings& settings() const noexcept { return http_.settings(); }

  aio::awaitable<transport::Answer> create(boost::json::object body) const;
  aio::AsyncGenerator<transport::AnswerPiece> stream(boost::json::object body) const;

 private:
  Endpoint endpoint_;
  transport::RetryingClient http_;
};

}  // namespace tarn_agents::tarn_inference::google
