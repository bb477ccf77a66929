#pragma once
// Invoker for models served over the Chat Completions API: OpenAI itself,
// OpenAI-compatible endpoints and Azure OpenAI deployments.

#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"
#include "tarn_agents/platform/tarn_inference/openai/chat_completions_client.hpp"

namespace tarn_agents::tarn_inference {

class OpenAILMInvoker : public BaseLMInvoker {
 public:
  OpenAILMInvoker(ModelId model_id, LMInvokerConfig config, openai::Endpoint endpoint);

  const openai::ChatCompletionsClient& client() const noexcept { return client_; }

  // The request body for these messages and tools (without streaming).
  boost::json::object request_body(const std::vector<Message>& messages,
                                   const std::vector<ToolDefinition>& tools) const;

 protected:
  aio::awaitable<LMOutput> invoke_model(std::vector<Message> messages, const std::vector<ToolDefinition>& tools,
                                        std::shared_ptr<tarn_core::EventEmitter> event_emitter) override;

 private:
  static aio::awaitable<LMOutput> answer_whole(aio::awaitable<openai::ChatCompletion> completion);
  static aio::awaitable<LMOutput> answer_streamed(aio::AsyncGenerator<openai::StreamPiece> pieces,
                                                  std::shared_ptr<tarn_core::EventEmitter> event_emitter);

  openai::ChatCompletionsClient client_;
};

}  // namespace tarn_agents::tarn_inference
