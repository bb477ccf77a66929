#include "tarn_agents/utils/name_preprocessor/google_name_preprocessor.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/logging/logger_manager.hpp"
#include "tarn_agents/utils/name_preprocessor/detail/unicode_text.hpp"

namespace tarn_agents {

namespace {

logkit::Logger& logger() {
  static logkit::Logger& instance =
      LoggerManager().get_logger("tarn_agents.utils.name_preprocessor.google_name_preprocessor");
  return instance;
}

}  // namespace

const std::map<std::string, GoogleNamePreprocessor::NameSetting>& GoogleNamePreprocessor::NAME_SETTINGS() {
  static const common::NoDestructor<std::map<std::string, NameSetting>> settings({
      {"tool", {"Tool_", "[^a-zA-Z0-9_-]"}},
      {"agent", {"Agent_", "\\W"}},
  });
  return *settings;
}

std::string GoogleNamePreprocessor::ensure_name_starts_with_letter_or_underscore(const std::string& prefix_fix,
                                                                                 const std::string& name) const {
  const bool valid_start = !name.empty() && (name.front() == '_' || unicode_text::starts_with_letter(name));
  if (valid_start) return name;
  // The same text for tool names as for agent names.
  logger().warning("Invalid agent name: " + name + ". Agent name should start with a letter or an underscore.");
  return prefix_fix + name;
}

std::string GoogleNamePreprocessor::common_process(const std::string& name_type, const std::string& name) const {
  const NameSetting& setting = NAME_SETTINGS().at(name_type);
  const std::string prefixed = ensure_name_starts_with_letter_or_underscore(setting.prefix_fix, name);
  return clean_up_name(regex_substitute(prefixed, setting.regex, "_"));
}

std::string GoogleNamePreprocessor::sanitize_agent_name(const std::string& name) const {
  return common_process("agent", name);
}

std::string GoogleNamePreprocessor::sanitize_tool_name(const std::string& name) const {
  // The cut comes after the clean-up, so a cut name may end in "_" or "-".
  return common::utf8_cut(common_process("tool", name), CUT_OFF_INDEX);
}

}  // namespace tarn_agents
