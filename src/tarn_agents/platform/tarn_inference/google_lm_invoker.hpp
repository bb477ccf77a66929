#pragma once
// Invoker for Gemini models, on the Gemini API or on Vertex AI.

#include "tarn_agents/platform/tarn_inference/google/generate_content_client.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"

namespace tarn_agents::tarn_inference {

class GoogleLMInvoker : public BaseLMInvoker {
 public:
  GoogleLMInvoker(ModelId model_id, LMInvokerConfig config, google::Endpoint endpoint);

  const google::GenerateContentClient& client() const noexcept { return client_; }

  // The request body: system messages as "systemInstruction", turns as
  // "contents" ("user" / "model"), a model turn's thought parts first (as
  // they came), tool calls as functionCall parts with the id the model gave
  // and their thoughtSignature beside, tool results as functionResponse
  // parts naming their own call's function (and id), in the order of the
  // calls; tools as functionDeclarations, hyperparameters in
  // "generationConfig" (max_tokens, top_p, top_k and stop under their
  // Gemini names).
  boost::json::object request_body(const std::vector<Message>& messages,
                                   const std::vector<ToolDefinition>& tools) const;

 protected:
  aio::awaitable<LMOutput> invoke_model(std::vector<Message> messages, const std::vector<ToolDefinition>& tools,
                                        std::shared_ptr<tarn_core::EventEmitter> event_emitter) override;

 private:
  google::GenerateContentClient client_;
};

}  // namespace tarn_agents::tarn_inference
