#include "tarn_agents/platform/tarn_inference/schema.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::tarn_inference {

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

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Position of the ':' that ends the base address in "<address>:<model name>",
// searching from the start of the address's authority; npos when there is none.
// The first ':' of the authority starts a port when digits follow it up to
// '/', ':' or the end, so "http://host:8000:llama3" keeps its port and
// "http://host:llama3:8b" does not lose its name's tag. A bracketed IPv6 host
// is skipped whole.
std::size_t address_separator(std::string_view rest, std::size_t authority) {
  auto search_from = authority;
  if (authority < rest.size() && rest[authority] == '[') {
    auto close = rest.find(']', authority);
    if (close == std::string_view::npos) return std::string_view::npos;
    search_from = close + 1;
  }
  auto colon = rest.find(':', search_from);
  if (colon == std::string_view::npos) return colon;
  bool in_authority = rest.find('/', authority) > colon;
  if (!in_authority) return colon;
  auto end = colon + 1;
  while (end < rest.size() && is_digit(rest[end])) ++end;
  bool is_port = end > colon + 1 && (end == rest.size() || rest[end] == '/' || rest[end] == ':');
  return is_port ? rest.find(':', end) : colon;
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
    auto colon = address_separator(rest, scheme_end + 3);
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

}  // namespace tarn_agents::tarn_inference
