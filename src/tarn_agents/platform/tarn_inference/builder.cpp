/*
 * Picks the provider's invoker for a model identifier, with a process-wide hook that can replace
 * that choice. build_lm_invoker asks the hook first and falls back to the default builder, which
 * resolves the provider's endpoint and then constructs the invoker around it. The hook is one
 * shared function guarded by one mutex; ScopedLMInvokerBuilder swaps it in and puts the earlier
 * one back.
 */
#include "tarn_agents/platform/tarn_inference/builder.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/tarn_inference/detail/endpoints.hpp"
#include "tarn_agents/platform/tarn_inference/anthropic_lm_invoker.hpp"
#include "tarn_agents/platform/tarn_inference/bedrock_lm_invoker.hpp"
#include "tarn_agents/platform/tarn_inference/detail/google_endpoint.hpp"
#include "tarn_agents/platform/tarn_inference/google_lm_invoker.hpp"
#include "tarn_agents/platform/tarn_inference/openai_lm_invoker.hpp"

#include <mutex>

namespace tarn_agents::tarn_inference {

namespace {

// Never destroyed: invokers may be built while the process exits.
std::mutex& builder_mutex() {
  static common::NoDestructor<std::mutex> mutex;
  return *mutex;
}

// Hold builder_mutex while using the reference. An empty function means that no replacement is
// installed.
LMInvokerBuilder& current_builder() {
  static common::NoDestructor<LMInvokerBuilder> builder;
  return *builder;
}

}  // namespace

LMInvokerPtr build_default_lm_invoker(const ModelIdInput& model_id, const Credentials& credentials,
                                      const LMInvokerConfig& config) {
  // An identifier given as text is parsed here, so a parse error surfaces before any credentials
  // are read.
  ModelId id = std::holds_alternative<ModelId>(model_id) ? std::get<ModelId>(model_id)
                                                        : ModelId::from_string(std::get<std::string>(model_id));
  switch (id.provider) {
    case ModelProvider::OPENAI:
    case ModelProvider::OPENAI_COMPATIBLE:
    case ModelProvider::AZURE_OPENAI: {
      // Resolved in a statement of its own because id is moved into the invoker on the next line.
      // The other cases keep the same order.
      auto endpoint = resolve_openai_endpoint(id, credentials, config);
      return std::make_shared<OpenAILMInvoker>(std::move(id), config, std::move(endpoint));
    }
    case ModelProvider::ANTHROPIC: {
      auto endpoint = resolve_anthropic_endpoint(credentials);
      return std::make_shared<AnthropicLMInvoker>(std::move(id), config, std::move(endpoint));
    }
    case ModelProvider::GOOGLE: {
      auto endpoint = resolve_google_endpoint(id, credentials, config);
      return std::make_shared<GoogleLMInvoker>(std::move(id), config, std::move(endpoint));
    }
    case ModelProvider::BEDROCK: {
      auto endpoint = resolve_bedrock_endpoint(id, credentials, config);
      return std::make_shared<BedrockLMInvoker>(std::move(id), config, std::move(endpoint));
    }
  }
  // Reached when the provider matches no case above.
  throw common::ValueError("Unknown model provider in '" + id.to_string() + "'");
}

LMInvokerPtr build_lm_invoker(const ModelIdInput& model_id, const Credentials& credentials,
                              const LMInvokerConfig& config) {
  LMInvokerBuilder builder;
  {
    std::lock_guard lock(builder_mutex());
    // Copied under the lock and called after its release, so a builder may itself call
    // build_lm_invoker or install another one without deadlocking on the mutex.
    builder = current_builder();
  }
  if (builder) return builder(model_id, credentials, config);
  return build_default_lm_invoker(model_id, credentials, config);
}

ScopedLMInvokerBuilder::ScopedLMInvokerBuilder(LMInvokerBuilder builder) {
  std::lock_guard lock(builder_mutex());
  // Keeps the replaced builder for the destructor. Nested scopes must end in reverse order, or an
  // outer builder's restore is overwritten by an inner one's.
  previous_ = std::exchange(current_builder(), std::move(builder));
}

ScopedLMInvokerBuilder::~ScopedLMInvokerBuilder() {
  std::lock_guard lock(builder_mutex());
  current_builder() = std::move(previous_);
}

}  // namespace tarn_agents::tarn_inference
