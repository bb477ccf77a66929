#pragma once
// Name rules for OpenAI and OpenAI-compatible models: agent names pass
// unchanged; tool names keep only ASCII letters, digits, "_" and "-" and at
// most 64 characters.

#include "tarn_agents/utils/name_preprocessor/base_name_preprocessor.hpp"

#include <cstddef>
#include <string>

namespace tarn_agents {

class OpenAINamePreprocessor : public BaseNamePreprocessor {
 public:
  static constexpr std::size_t CUT_OFF_INDEX = 64;

  std::string sanitize_agent_name(const std::string& name) const override;
  std::string sanitize_tool_name(const std::string& name) const override;
};

}  // namespace tarn_agents
