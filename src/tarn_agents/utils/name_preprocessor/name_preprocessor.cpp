#include "tarn_agents/utils/name_preprocessor/name_preprocessor.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/utils/name_preprocessor/google_name_preprocessor.hpp"
#include "tarn_agents/utils/name_preprocessor/openai_name_preprocessor.hpp"

namespace tarn_agents {

namespace {

template <class Rules>
std::unique_ptr<BaseNamePreprocessor> make_rules() {
  return std::make_unique<Rules>();
}

}  // namespace

const std::map<std::string, NamePreprocessor::Factory>& NamePreprocessor::PROVIDER_TO_NAME_PREPROCESSOR_MAP() {
  static const common::NoDestructor<std::map<std::string, Factory>> table({
      {"openai", make_rules<OpenAINamePreprocessor>},
      {"openai-compatible", make_rules<OpenAINamePreprocessor>},
      {"google", make_rules<GoogleNamePreprocessor>},
  });
  return *table;
}

NamePreprocessor::NamePreprocessor(std::string provider)
    : provider_(std::move(provider)), preprocessor_(get_preprocessor()) {}

std::unique_ptr<BaseNamePreprocessor> NamePreprocessor::get_preprocessor() const {
  const auto& table = PROVIDER_TO_NAME_PREPROCESSOR_MAP();
  const auto found = table.find(provider_);
  return found == table.end() ? std::make_unique<GoogleNamePreprocessor>() : found->second();
}

std::string NamePreprocessor::sanitize_agent_name(const std::string& name) const {
  return preprocessor_->sanitize_agent_name(name);
}

std::string NamePreprocessor::sanitize_tool_name(const std::string& name) const {
  return preprocessor_->sanitize_tool_name(name);
}

}  // namespace tarn_agents
