#pragma once
// Invoker for Anthropic models over the Messages API.

#include "tarn_agents/platform/tarn_inference/anthropic/messages_client.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"

namespace tarn_agents::tarn_inference {

class AnthropicLMInvoker : public BaseLMInvoker {
 public:
  // "max_tokens" is required by the API; this is sent unless the
  // hyperparameters give one.
  static constexpr int DEFAULT_MAX_TOKENS = 4096;

  AnthropicLMInvoker(ModelId model_id, LMInvokerConfig config, anthropic::Endpoint endpoint);

  const anthropic::MessagesClient& client() const noexcept { return client_; }

  // The request body for these messages and tools (without streaming): the
  // system messages as "system", an assistant turn's thinking blocks first
  // (as they came, with their signatures), tool calls as tool_use blocks,
  // tool results as tool_result blocks of a user turn, turns of one role
  // merged.
  boost::json::object request_body(const std::vector<Message>& messages,
                                   const std::vector<ToolDefinition>& tools) const;

 protected:
  aio::awaitable<LMOutput> invoke_model(std::vector<Message> messages, const std::vector<ToolDefinition>& tools,
                                        std::shared_ptr<tarn_core::EventEmitter> event_emitter) override;

 private:
  anthropic::MessagesClient client_;
};

}  // namespace tarn_agents::tarn_inference
