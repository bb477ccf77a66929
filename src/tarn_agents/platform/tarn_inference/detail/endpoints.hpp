#pragma once
// Where and how to reach a provider's endpoint for a model identifier.

#include "tarn_agents/platform/tarn_inference/lm_invoker_config.hpp"
#include "tarn_agents/platform/tarn_inference/anthropic/messages_client.hpp"
#include "tarn_agents/platform/tarn_inference/openai/chat_completions_client.hpp"

namespace tarn_agents::tarn_inference {

inline constexpr const char* OPENAI_DEFAULT_BASE_URL = "https://api.openai.com/v1";
inline constexpr const char* AZURE_OPENAI_DEFAULT_API_VERSION = "2024-10-21";

// The endpoint for an "openai", "openai-compatible" or "azure-openai"
// identifier (ValueError for a missing key where one is required, a key with
// line breaks, or another provider).
openai::Endpoint resolve_openai_endpoint(const ModelId& model_id, const Credentials& credentials,
                                         const LMInvokerConfig& config);

// The Messages API endpoint: address from ANTHROPIC_BASE_URL when set, key
// from the credentials or ANTHROPIC_API_KEY (ValueError naming the variable
// when there is none).
anthropic::Endpoint resolve_anthropic_endpoint(const Credentials& credentials);

}  // namespace tarn_agents::tarn_inference
