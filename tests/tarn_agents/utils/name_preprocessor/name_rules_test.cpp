// The Google and OpenAI name rules on a table of names, and the facade's
// choice of rule set by provider.

#include "tarn_agents/utils/name_preprocessor/package.hpp"

#include "support/log_capture.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common = tarn_agents::common;

namespace tarn_agents {
namespace {

struct NameCase {
  std::string input;
  std::string google_agent;
  std::string google_tool;
  std::string openai_tool;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

std::vector<NameCase> worked_cases() {
  return {
      {"weather_agent", "weather_agent", "weather_agent", "weather_agent"},
      {"Research Agent (beta)", "Research_Agent_beta", "Research_Agent_beta", "Research_Agent_beta"},
      {"get.weather", "get_weather", "get_weather", "get_weather"},
      {"search-web", "search_web", "search-web", "search-web"},
      {"Sales & Support", "Sales_Support", "Sales_Support", "Sales_Support"},
      {"2fa_check", "Agent_2fa_check", "Tool_2fa_check", "2fa_check"},
      {"-assistant-", "Agent_assistant", "Tool_-assistant-", "-assistant-"},
      {"__init__", "_init", "_init", "_init"},
      {"", "Agent", "Tool", "_"},
      {"!!!", "Agent", "Tool", "_"},
      {"___", "_", "_", "_"},
      {"caf\u00e9 menu", "caf\u00e9_menu", "caf_menu", "caf_menu"},
      {"\u00fcber", "\u00fcber", "_ber", "_ber"},
      {repeat('a', 70), repeat('a', 70), repeat('a', 63), repeat('a', 64)},
      {repeat('x', 62) + "_tail", repeat('x', 62) + "_tail", repeat('x', 62) + "_", repeat('x', 62) + "_t"},
      {repeat('a', 64), repeat('a', 64), repeat('a', 63), repeat('a', 64)},
      // A base letter with a separate combining accent loses the accent; the
      // precomposed letter stays a letter.
      {"cafe\u0301", "cafe", "cafe", "cafe"},
      // Digits of any script, superscripts, fractions and Roman numerals are
      // word characters for agent names.
      {"v\u00b2_\u00bd_\u216b_\u0663", "v\u00b2_\u00bd_\u216b_\u0663", "v", "v"},
      // Non-Latin letters start a name without a prefix.
      {"\u043f\u043e\u0433\u043e\u0434\u0430 \u5929\u6c14", "\u043f\u043e\u0433\u043e\u0434\u0430_\u5929\u6c14", "_", "_"},
      // A digit of another script still needs the prefix.
      {"\u0663abc", "Agent_\u0663abc", "Tool_abc", "_abc"},
      {" lead", "Agent_lead", "Tool_lead", "_lead"},
  };
}

TEST(NameRules, GoogleAndOpenAIRulesOnWorkedNames) {
  const GoogleNamePreprocessor google;
  const OpenAINamePreprocessor openai;
  for (const auto& c : worked_cases()) {
    SCOPED_TRACE("input: '" + c.input + "'");
    EXPECT_EQ(google.sanitize_agent_name(c.input), c.google_agent);
    EXPECT_EQ(google.sanitize_tool_name(c.input), c.google_tool);
    EXPECT_EQ(openai.sanitize_agent_name(c.input), c.input);
    EXPECT_EQ(openai.sanitize_tool_name(c.input), c.openai_tool);
  }
}

TEST(NameRules, GoogleRulesWarnOncePerPrefixedName) {
  testing::LogCapture log("tarn_agents.utils.name_preprocessor.google_name_preprocessor");
  const GoogleNamePreprocessor google;
  const OpenAINamePreprocessor openai;
  google.sanitize_agent_name("weather");
  openai.sanitize_tool_name("2fa");
  EXPECT_TRUE(log.records().empty());
  google.sanitize_agent_name("2fa");
  google.sanitize_tool_name("");
  const std::vector<testing::LogLine> expected{
      {"WARNING", "Invalid agent name: 2fa. Agent name should start with a letter or an underscore."},
      {"WARNING", "Invalid agent name: . Agent name should start with a letter or an underscore."},
  };
  EXPECT_EQ(log.records(), expected);
}

TEST(NameRules, CutsCountCodePointsNotBytes) {
  const GoogleNamePreprocessor google;
  // 70 two-byte letters: the Google tool rule replaces each by "_" (one
  // character), the agent rule keeps them all.
  std::string name;
  for (int i = 0; i < 70; ++i) name += "\u00e9";
  EXPECT_EQ(google.sanitize_agent_name(name), name);
  EXPECT_EQ(google.sanitize_tool_name(name), "_");
}

TEST(NameRules, InvalidUtf8BecomesReplaceable) {
  const GoogleNamePreprocessor google;
  const OpenAINamePreprocessor openai;
  const std::string broken = "ab\xff" "cd";
  EXPECT_EQ(google.sanitize_agent_name(broken), "ab_cd");
  EXPECT_EQ(google.sanitize_tool_name(broken), "ab_cd");
  EXPECT_EQ(openai.sanitize_tool_name(broken), "ab_cd");
  EXPECT_EQ(openai.sanitize_agent_name(broken), broken);
}

TEST(NameRules, RegexSubstituteAndCleanUp) {
  const OpenAINamePreprocessor rules;
  EXPECT_EQ(rules.regex_substitute("a1-b2", "\\d", "#"), "a#-b#");
  EXPECT_EQ(rules.regex_substitute("a.b", "[.]", "$1\\"), "a$1\\b");  // replacement taken literally
  EXPECT_EQ(rules.regex_substitute("x y", "[\\W]", "_"), "x_y");
  EXPECT_THROW(rules.regex_substitute("abc", "(", "_"), common::ValueError);
  EXPECT_EQ(rules.clean_up_name("a__b___c__"), "a_b_c");
  EXPECT_EQ(rules.clean_up_name("__a-"), "_a-");
  EXPECT_EQ(rules.clean_up_name(""), "_");
}

TEST(NameRules, BaseBodiesRaiseNotImplemented) {
  struct CallsBase : OpenAINamePreprocessor {
    std::string sanitize_agent_name(const std::string& name) const override {
      return BaseNamePreprocessor::sanitize_agent_name(name);
    }
  };
  EXPECT_THROW(CallsBase().sanitize_agent_name("x"), common::NotImplementedError);
}

TEST(NamePreprocessorFacade, ChoosesRulesByExactProvider) {
  const struct {
    std::string provider;
    bool openai_rules;
  } cases[] = {
      {"openai", true},         {"openai-compatible", true}, {"google", false},  {"OpenAI", false},
      {"azure-openai", false},  {"anthropic", false},        {"unknown", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    const NamePreprocessor facade(c.provider);
    EXPECT_EQ(facade.provider(), c.provider);
    const bool is_openai = dynamic_cast<const OpenAINamePreprocessor*>(&facade.preprocessor()) != nullptr;
    EXPECT_EQ(is_openai, c.openai_rules);
    // The facade forwards to the chosen rule set.
    EXPECT_EQ(facade.sanitize_agent_name("2fa"), c.openai_rules ? "2fa" : "Agent_2fa");
    EXPECT_EQ(facade.sanitize_tool_name("2fa"), c.openai_rules ? "2fa" : "Tool_2fa");
  }
}

}  // namespace
}  // namespace tarn_agents
