#include "tarn_agents/utils/name_preprocessor/openai_name_preprocessor.hpp"

#include "tarn_agents/platform/common/utf8.hpp"

namespace tarn_agents {

std::string OpenAINamePreprocessor::sanitize_agent_name(const std::string& name) const { return name; }

std::string OpenAINamePreprocessor::sanitize_tool_name(const std::string& name) const {
  const std::string replaced = regex_substitute(name, "[^a-zA-Z0-9_-]", "_");
  return common::utf8_cut(clean_up_name(replaced), CUT_OFF_INDEX);
}

}  // namespace tarn_agents
