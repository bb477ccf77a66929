#pragma once
// Common base of the provider-specific name rules: the regular-expression
// substitution and the clean-up that every rule set applies, and the two
// sanitise operations each rule set provides.

#include <string>
#include <string_view>

namespace tarn_agents {

class BaseNamePreprocessor {
 public:
  virtual ~BaseNamePreprocessor() = default;

  // `name` with every non-overlapping match of `regex`, scanned from left to
  // right, replaced by `replacement` (taken literally). "\w" and "\W" use the
  // Unicode word class described in unicode_text.hpp. An invalid pattern is a
  // ValueError.
  std::string regex_substitute(std::string_view name, std::string_view regex,
                               std::string_view replacement) const;

  // Runs of "_" become one "_", trailing "_" are removed, and an empty result
  // becomes "_".
  std::string clean_up_name(std::string_view name) const;

  // Each rule set overrides both; the bodies here raise NotImplementedError
  // (reached only when an override calls them).
  virtual std::string sanitize_agent_name(const std::string& name) const = 0;
  virtual std::string sanitize_tool_name(const std::string& name) const = 0;
};

}  // namespace tarn_agents
