#pragma once
// The model behind an agent: a request of system instruction, history and
// tool declarations answered with one content. Model names are resolved to
// the inference layer's invokers: "gemini-..." names are Google models, and
// a "<provider>/<model>" identifier names any provider the inference layer
// serves.

#include "tarn_agents/platform/adk/tool.hpp"
#include "tarn_agents/platform/adk/types.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/tarn_inference/schema.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::adk {

struct LlmRequest {
  std::string model;
  std::string system_instruction;
  std::vector<Content> contents;
  std::vector<FunctionDeclaration> tools;
  GenerateContentConfig config;
};

struct LlmResponse {
  Content content;  // role "model"
};

class BaseLlm {
 public:
  virtual ~BaseLlm() = default;
  virtual aio::awaitable<LlmResponse> generate_content_async(LlmRequest request) = 0;
};

// The inference layer's identifier for a model name; ValueError
// "Model {name} not found." when no provider serves it.
tarn_inference::ModelId resolve_model_id(std::string_view model_name);

// A model that calls the inference layer's invoker for `model_name`.
std::shared_ptr<BaseLlm> make_llm(std::string_view model_name);

}  // namespace tarn_agents::adk
