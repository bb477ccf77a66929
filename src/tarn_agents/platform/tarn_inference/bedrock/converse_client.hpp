#pragma once
// Client of Amazon Bedrock's Converse and ConverseStream: requests signed
// with AWS Signature Version 4 (sigv4_signer.hpp), the stream read from its binary
// event-stream framing, with the retry policy every provider shares.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/tarn_inference/transport/answer.hpp"
#include "tarn_agents/platform/tarn_inference/transport/retrying_client.hpp"

#include <boost/json/object.hpp>

#include <string>

namespace tarn_agents::tarn_inference::bedrock {

struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty for long-term keys
};

struct Endpoint {
  // "https://bedrock-runtime.<region>.amazonaws.com" unless overridden.
  std::string base_url;
  std::string region;
  std::string model_id;
  AwsCredentials credentials;
};

std::string default_base_url(const std::string& region);

class ConverseClient {
 public:
  ConverseClient(Endpoint endpoint, transport::ClientSettings settings);

  const Endpoint& endpoint() const noexcept { return endpoint_; }
  const transport::ClientSettings& settings() const noexcept { return http_.settings(); }
  // The address of an operation ("converse", "converse-stream"); the model
  // id is percent-encoded into the path.
  std::string url(const std::string& operation) const;

  aio::awaitable<transport::Answer> create(boost::json::object body) const;
  // Errors beyond the transport's: ApiError for an exception inside the
  // stream, common::ValueError for a message whose checksum fails or whose
  // payload is not JSON, common::ConnectionError for a stream cut before
  // messageStop or inside a message.
  aio::AsyncGenerator<transport::AnswerPiece> stream(boost::json::object body) const;

 private:
  Endpoint endpoint_;
  transport::RetryingClient http_;
};

}  // namespace tarn_agents::tarn_inference::bedrock
