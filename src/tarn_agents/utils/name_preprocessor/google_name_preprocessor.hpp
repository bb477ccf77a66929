#pragma once
// Name rules for Google models and ADK, also used for every provider that has
// no rules of its own: names start with a letter or "_" (else a prefix is put
// in front), agent names keep only word characters, tool names only ASCII
// letters, digits, "_" and "-", and tool names keep at most 63 characters.

#include "tarn_agents/utils/name_preprocessor/base_name_preprocessor.hpp"

#include <map>
#include <string>

namespace tarn_agents {

class GoogleNamePreprocessor : public BaseNamePreprocessor {
 public:
  struct NameSetting {
    std::string prefix_fix;
    std::string regex;
  };

  // Per name type ("tool", "agent"): the prefix for a name that starts
  // wrongly and the pattern of the characters to replace.
  static const std::map<std::string, NameSetting>& NAME_SETTINGS();

  // Google refuses a tool name of exactly 64 characters, so 63 is the limit.
  static constexpr std::size_t CUT_OFF_INDEX = 63;

  std::string sanitize_agent_name(const std::string& name) const override;
  std::string sanitize_tool_name(const std::string& name) const override;

 protected:
  // `prefix_fix` + name when the name is empty or starts with neither a letter
  // nor "_" (logging a warning), else the name unchanged.
  std::string ensure_name_starts_with_letter_or_underscore(const std::string& prefix_fix,
                                                           const std::string& name) const;
  // Prefix rule, substitution and clean-up for `name_type` "agent" or "tool".
  std::string common_process(const std::string& name_type, const std::string& name) const;
};

}  // namespace tarn_agents
