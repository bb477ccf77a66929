#include "tarn_inference/schema.hpp"

#include "common/errors.hpp"

namespace tarn_inference {

namespace {

struct ProviderName {
  ModelProvider provider;
  std::string_view text;
};

constexpr ProviderName PROVIDERS[] = {
    {ModelProvider::ANTHROPIC, "anthropic"},   {ModelProvider::AZURE_OPENAI, "azure-openai"},
    {ModelProvider::BEDROCK, "bedrock"},       {ModelProvider::GOOGLE, "google"},
    {ModelProvider::OPENAI, "openai"},         {ModelProvider::OPENAI_COMPATIBLE, "openai-compatible"},
};

[[noreturn]] void invalid(std::string_view text, std::string_view why) {
  throw common::ValueError("Invalid model id '" + std::string(text) + "': " + std::string(why));
}

}  // namespace

std::string_view to_string(ModelProvider provider) noexcept {
  for (const auto& p : PROVIDERS) {
    if (p.provider == provider) return p.text;
  }
  return "openai";
}

ModelProvider model_provider_from_string(std::string_view text) {
  for (const auto& p : PROVIDERS) {
    if (p.text == text) return p.provider;
  }
  throw common::ValueError("'" + std::string(text) + "' is not a valid ModelProvider");
}

bool provider_needs_path(ModelProvider provider) noexcept {
  return provider == ModelProvider::OPENAI_COMPATIBLE || provider == ModelProvider::AZURE_OPENAI;
}

ModelId ModelId::from_string(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) invalid(text, "expected '<provider>/<model name>'");
  auto provider_text = text.substr(0, slash);
  auto rest = text.substr(slash + 1);
  ModelId id;
  bool known = false;
  for (const auto& p : PROVIDERS) {
    if (p.text == provider_text) {
      id.provider = p.provider;
      known = true;
    }
  }
  if (!known) invalid(text, "unknown provider '" + std::string(provider_text) + "'");
  if (provider_needs_path(id.provider)) {
    auto scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos) {
      invalid(text, "expected '" + std::string(provider_text) + "/<base address>:<model name>'");
    }
    // The separator is the first ':' after the scheme that does not start a
    // port (digits followed by '/' or the end).
    std::size_t colon = std::string_view::npos;
    for (auto i = rest.find(':', scheme_end + 3); i != std::string_view::npos; i = rest.find(':', i + 1)) {
      auto j = i + 1;
      while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9') ++j;
      bool is_port = j > i + 1 && (j == rest.size() || rest[j] == '/');
      if (!is_port) {
        colon = i;
        break;
      }
    }
    if (colon == std::string_view::npos) {
      invalid(text, "expected '" + std::string(provider_text) + "/<base address>:<model name>'");
    }
    id.path = std::string(rest.substr(0, colon));
    id.name = std::string(rest.substr(colon + 1));
  } else {
    id.name = std::string(rest);
  }
  if (id.name.empty()) invalid(text, "the model name is empty");
  return id;
}

std::string ModelId::to_string() const {
  std::string out(tarn_inference::to_string(provider));
  out += '/';
  if (!path.empty()) {
    out += path;
    out += ':';
  }
  out += name;
  return out;
}

}  // namespace tarn_inference
