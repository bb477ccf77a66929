#pragma once
// Model identifiers: which provider serves a model, its name, and for
// endpoints that need one, the base address.
//
// Text form: "<provider>/<model name>", e.g. "openai/gpt-4o-mini". For
// "openai-compatible" and "azure-openai" the part after the "/" holds the
// base address, a ":" and the model name (for Azure, the deployment name):
// "openai-compatible/https://api.deepseek.com/v1:deepseek-chat". The
// separator is the first ":" after the address's scheme that does not start
// a port, so addresses with ports and model names holding ":" or "/" work.

#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::tarn_inference {

enum class ModelProvider { ANTHROPIC, AZURE_OPENAI, BEDROCK, GOOGLE, OPENAI, OPENAI_COMPATIBLE };

// The provider's text value: "anthropic", "azure-openai", "bedrock",
// "google", "openai", "openai-compatible".
std::string_view to_string(ModelProvider provider) noexcept;
// The member whose value is `text` (exact match); ValueError otherwise.
ModelProvider model_provider_from_string(std::string_view text);

struct ModelId {
  ModelProvider provider = ModelProvider::OPENAI;
  std::string name;
  // Base address of the endpoint; empty for providers that need none.
  std::string path;

  // Parses the text form; ValueError naming the text when it does not parse
  // (no "/", unknown provider, empty name, a base-address provider without
  // "<address>:<name>").
  static ModelId from_string(std::string_view text);
  // The text form that from_string reads back.
  std::string to_string() const;

  bool operator==(const ModelId&) const = default;
};

// True for the providers whose identifier carries a base address.
bool provider_needs_path(ModelProvider provider) noexcept;

}  // namespace tarn_agents::tarn_inference
