// Which provider an agent's model belongs to, and the name rules it selects.

#include "tarn_agents/agent/base_agent.hpp"

#include "tarn_agents/agent/agent_operations.hpp"

#include "tarn_agents/platform/common/class_name.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

#include <array>

namespace tarn_agents {

namespace {

// The provider keywords only hold ASCII letters, so ASCII lower-casing finds
// them exactly as a full Unicode lower-casing would.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string BaseAgent::model_provider() const {
  if (lm_invoker) return std::string(tarn_inference::to_string(lm_invoker->model_provider()));
  if (std::holds_alternative<std::monostate>(model)) return "unknown";
  if (const auto* value = std::get_if<boost::json::value>(&model); value && value->is_null()) return "unknown";
  return detect_provider_from_model(model);
}

std::shared_ptr<NamePreprocessor> BaseAgent::get_name_preprocessor() const {
  ordo_core::TracedCall span(base_agent_operations().get_name_preprocessor);
  return std::make_shared<NamePreprocessor>(model_provider());
}

std::string BaseAgent::detect_provider_from_model(const ModelObject& model) {
  if (const auto* chat_model = std::get_if<chat::ChatModelPtr>(&model)) {
    return *chat_model ? detect_provider_from_class(common::class_name_of(**chat_model)) : "unknown";
  }
  if (const auto* value = std::get_if<boost::json::value>(&model)) {
    if (value->is_string()) return detect_provider_from_string(value->get_string());
    return detect_provider_from_class(common::py_type_name(*value));
  }
  return "unknown";
}

std::string BaseAgent::detect_provider_from_string(std::string_view model) {
  const std::string lower = ascii_lower(model);
  if (lower.starts_with("gemini") || lower.starts_with("google")) return "google";
  const auto slash = model.find('/');
  if (slash != std::string_view::npos) return std::string(model.substr(0, slash));
  return std::string(model);
}

std::string BaseAgent::detect_provider_from_class(std::string_view class_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> KEYWORDS{{
      {"openai", "openai"},
      {"google", "google"},
      {"vertex", "google"},
      {"anthropic", "anthropic"},
  }};
  const std::string lower = ascii_lower(class_name);
  for (const auto& [keyword, provider] : KEYWORDS) {
    if (lower.find(keyword) != std::string::npos) return std::string(provider);
  }
  return "unknown";
}

}  // namespace tarn_agents
