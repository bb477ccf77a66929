#pragma once
// The name rules of one model provider, chosen once from the provider text:
// "openai" and "openai-compatible" take the OpenAI rules, every other
// provider (exact, case-sensitive comparison) the Google rules.

#include "tarn_agents/utils/name_preprocessor/base_name_preprocessor.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tarn_agents {

class NamePreprocessor {
 public:
  using Factory = std::function<std::unique_ptr<BaseNamePreprocessor>()>;

  // Provider text to the rule set it selects.
  static const std::map<std::string, Factory>& PROVIDER_TO_NAME_PREPROCESSOR_MAP();

  explicit NamePreprocessor(std::string provider);

  std::string sanitize_agent_name(const std::string& name) const;
  std::string sanitize_tool_name(const std::string& name) const;

  const std::string& provider() const noexcept { return provider_; }
  // The rule set chosen at construction; owned by the facade, never replaced.
  const BaseNamePreprocessor& preprocessor() const noexcept { return *preprocessor_; }

 private:
  std::unique_ptr<BaseNamePreprocessor> get_preprocessor() const;

  std::string provider_;
  std::unique_ptr<const BaseNamePreprocessor> preprocessor_;
};

}  // namespace tarn_agents
