#pragma once
// Invoker for models on Amazon Bedrock, over Converse and ConverseStream.

#include "tarn_agents/platform/tarn_inference/bedrock/converse_client.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"

namespace tarn_agents::tarn_inference {

class BedrockLMInvoker : public BaseLMInvoker {
 public:
  BedrockLMInvoker(ModelId model_id, LMInvokerConfig config, bedrock::Endpoint endpoint);

  const bedrock::ConverseClient& client() const noexcept { return client_; }

  // The request body: system messages as "system", turns as "messages"
  // with text, image, toolUse and toolResult blocks (a Claude model's
  // reasoningContent blocks first in its turns; a toolResult "status" only
  // for the Claude and Nova families, which take it), tools as "toolConfig",
  // maxTokens, temperature, topP and stopSequences (also under the names
  // max_tokens, top_p, stop) in "inferenceConfig", any other hyperparameter
  // in "additionalModelRequestFields".
  boost::json::object request_body(const std::vector<Message>& messages,
                                   const std::vector<ToolDefinition>& tools) const;

 protected:
  aio::awaitable<LMOutput> invoke_model(std::vector<Message> messages, const std::vector<ToolDefinition>& tools,
                                        std::shared_ptr<tarn_core::EventEmitter> event_emitter) override;

 private:
  bedrock::ConverseClient client_;
};

// The endpoint for a "bedrock" identifier. Credentials: a map with
// "access_key_id" and "secret_access_key" (optionally "session_token",
// "region"; "aws_"-prefixed names also do), else AWS_ACCESS_KEY_ID,
// AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN. Region: the map's or the
// configuration's "region", else AWS_REGION, AWS_DEFAULT_REGION, else
// "us-east-1". Address: AWS_ENDPOINT_URL_BEDROCK_RUNTIME, else
// AWS_ENDPOINT_URL, else the region's public one. ValueError naming what is
// missing, before any request.
bedrock::Endpoint resolve_bedrock_endpoint(const ModelId& model_id, const Credentials& credentials,
                                           const LMInvokerConfig& config);

}  // namespace tarn_agents::tarn_inference
