#pragma once
// build_lm_invoker: the invoker for a model identifier, its credentials and
// an invoker configuration.
//
// Providers, each on its own wire:
// - "openai" (address from OPENAI_BASE_URL when set, key from the
//   credentials or OPENAI_API_KEY), "openai-compatible" (the identifier's
//   base address; key from the credentials, else the variable that
//   credential_values.hpp's openai_compatible_key_variable names, else none) and "azure-openai" (the identifier's
//   endpoint and deployment; key from the credentials or
//   AZURE_OPENAI_API_KEY, sent as "api-key"; API version from the
//   credentials map's or the configuration's "api_version", else
//   OPENAI_API_VERSION, else a fixed default): Chat Completions.
// - "anthropic": the Messages API (endpoints.hpp).
// - "google": generateContent on the Gemini API or Vertex AI (google_endpoint.hpp).
// - "bedrock": Converse and ConverseStream (bedrock_lm_invoker.hpp).
// Each provider's base address can be overridden by a variable for tests
// and proxies: OPENAI_BASE_URL, ANTHROPIC_BASE_URL, GOOGLE_GEMINI_BASE_URL,
// GOOGLE_VERTEX_BASE_URL, AWS_ENDPOINT_URL_BEDROCK_RUNTIME. Every invoker
// retries the same way (transport/retrying_client.hpp) with the
// configuration's RetryConfig.
//
// Tests replace the builder behind build_lm_invoker with
// ScopedLMInvokerBuilder to record the arguments or return a fake.

#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker_config.hpp"

#include <functional>
#include <memory>

namespace tarn_agents::tarn_inference {

using LMInvokerBuilder =
    std::function<LMInvokerPtr(const ModelIdInput& model_id, const Credentials& credentials,
                               const LMInvokerConfig& config)>;

// Calls the current builder (the default one unless replaced). Errors:
// ValueError for an identifier that does not parse, missing or unusable
// credentials (naming the variable or field), before any request.
LMInvokerPtr build_lm_invoker(const ModelIdInput& model_id, const Credentials& credentials = {},
                              const LMInvokerConfig& config = {});

// The library's own builder.
LMInvokerPtr build_default_lm_invoker(const ModelIdInput& model_id, const Credentials& credentials,
                                      const LMInvokerConfig& config);

// Installs `builder` for its lifetime; the previous one comes back after.
class ScopedLMInvokerBuilder {
 public:
  explicit ScopedLMInvokerBuilder(LMInvokerBuilder builder);
  ~ScopedLMInvokerBuilder();
  ScopedLMInvokerBuilder(const ScopedLMInvokerBuilder&) = delete;
  ScopedLMInvokerBuilder& operator=(const ScopedLMInvokerBuilder&) = delete;

 private:
  LMInvokerBuilder previous_;
};

}  // namespace tarn_agents::tarn_inference
