#include "tarn_agents/platform/chat/detail/schema_pattern.hpp"

#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/chat/tool_schema_check.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace tarn_agents::chat {
namespace {

namespace json = boost::json;
using detail::PatternSearch;

PatternSearch search(std::string_view pattern, std::string_view text) {
  detail::BacktrackingBudget budget;
  return detail::search_schema_pattern(pattern, text, budget);
}

// ECMA-262's reading, whichever engine runs the pattern (the ones with
// lookaround or backreferences run on the backtracking engine).
TEST(SchemaPattern, ReadsPatternsAsEcmaScriptDoes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool found;
  } cases[] = {
      {"[0-9]", "ab1c", true},  // anywhere unless anchored
      {"^[0-9]$", "ab1c", false},
      {"^a$", "a\n", false},  // $ is the end of the text only
      {"(?=a)^a$", "a\n", false},
      {"^a.c$", "a\rc", false},  // . stops at every line terminator
      {"^a.c$", "a\u2028c", false},
      {"(?=a)a.c", "a\u2029c", false},
      {"^a.c$", "a\u00e9c", true},  // ... and takes a whole character
      {"^\\s$", "\u00a0", true},      // ECMA-262's white space
      {"^\\s$", "\v", true},
      {"^(?!x)\\s$", "\ufeff", true},
      {"^\\S$", "\u3000", false},
      {"^[\\s,]+$", " ,\u2003", true},
      {"^\\u0041\\u{1F600}$", "A\U0001F600", true},
      {"^(?=.)\\u0041$", "A", true},
      {"^a[]b$", "ab", false},  // [] takes nothing, [^] anything
      {"^a[^]b$", "a\nb", true},
      {"^[[]$", "[", true},
      {"^(?<=)[a&&b]+$", "&", true},
      {"^\\d+$", "12", true},
      {"^(?!x)\\d+$", "\u0663", false},  // \d is 0-9 only
      {"^(?!x)\\w+$", "\u00e9", false},
      {"^(?<year>\\d{4})-(?<month>\\d{2})$", "2024-05", true},
      {"(?<=a)b", "cab", true},
      {"(?<=a)b", "cb", false},
      {"^(\\w)\\1$", "aa", true},
      {"^(\\w)\\1$", "ab", false},
      {"^\\p{L}+$", "Z\u00fcrich", true},
      {"^\\p{Letter}+$", "Z\u00fcrich", true},
      {"^[a-z]{1,2000}$", "abc", true},  // a count RE2 does not take
      // \b and \B see ASCII word characters only, on either engine.
      {"^(?!.*\\bdrop\\b).+$", "\u00e9drop it", false},
      {"(?=d)\\bdrop\\b", "\u00e9drop", true},
      {"\\bdrop\\b", "\u00e9drop", true},
      {"(?=o)\\Bop", "\u00e9op", false},
      {"(?=o)\\Bop", "xop", true},
      // \v is U+000B alone.
      {"^\\v$", "\n", false},
      {"^(?=.)[\\v]$", "\f", false},
      {"^(?!x)\\v$", "\v", true},
      // A surrogate pair written as two escapes is the one code point.
      {"^\\uD83D\\uDE00$", "\U0001F600", true},
      {"^(?=.)[\\uD83D\\uDE00]$", "\U0001F600", true},
      // Group names with _ and $, on either engine.
      {"(?=)^(?<a_b>x)$", "x", true},
      {"^(?<a_b>x)$", "x", true},
      {"^(?<$x>.)(?<_y>.)\\k<_y>\\k<$x>$", "abba", true},
      {"^(?<$x>.)(?<_y>.)\\k<_y>\\k<$x>$", "abab", false},
      // Syntax beyond ECMA-262 that RE2 reads runs with RE2's meaning.
      {"(?i)^abc$", "ABC", true},
      {"\\Aab\\z", "ab", true},
      {"^[[:alpha:]]+$", "a]", true},  // ECMA-262 without `u`: a class of [:alph, then ]
      {"^\\pL+$", "Z\u00fcrich", true},
      {"^a{$", "a{", true},
      {"^(?P<n>x)$", "x", true},
      {"^\\Qa.(b\\E$", "a.(b", true},
      {"^\\Qa.(b\\E$", "ax(b", false},
      {"^(?!z)\\Q(.)\\E(x)\\1$", "(.)xx", true},
      // A backreference to a group that did not take part matches empty.
      {"^(?:(a)|b)\\1c$", "bc", true},
      {"^(?:(a)|b)\\1c$", "aac", true},
      {"^(?:(a)|b)\\1c$", "abc", false},
      {"^\\1(a)$", "a", true},
      {"^(a\\1)$", "a", true},
      {"^(?<x>a)?\\k<x>b$", "b", true},
      {"^(?<x>a)?\\k<x>b$", "aab", true},
      {"^(?<x>a)?\\k<x>b$", "ab", false},
      {"^(x)(y)?(z)\\3\\2\\1$", "xzzx", true},
      {"^(x)(y)?(z)\\3\\2\\1$", "xyzzyx", true},
      {"^(x)(y)?(z)\\3\\2\\1$", "xyzzx", false},
      // X{n,} as ICU runs it (X{n}X*).
      {"^(?=a)a{2,}$", "aaa", true},
      {"^(?=a)a{2,}$", "a", false},
      {"^(?=.)\u00e9{2,}?$", "\u00e9\u00e9\u00e9", true},
      {"^(?=.)[ab]{3,}c$", "abc", false},
      {"^(?=.)\\d{0,}x$", "12x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search(c.pattern, c.text), c.found ? PatternSearch::found : PatternSearch::absent)
        << c.pattern << " on " << c.text;
  }
}

// Long texts against ordinary patterns and against the ones that backtrack
// without bound are answered, and quickly: the old engine overflowed the
// stack at about 40,000 characters and ran for minutes on the others.
TEST(SchemaPattern, LongTextsAndCatastrophicPatternsAreAnsweredInBoundedTime) {
  const std::string letters(1'000'000, 'a');
  std::string words;
  while (words.size() < 1'000'000) words += "hello world ";
  struct Case {
    const char* pattern;
    std::string text;
    PatternSearch expected;
  } cases[] = {
      {"^[A-Za-z ]+$", words, PatternSearch::found},
      {"^[a-z0-9_-]{1,}$", letters, PatternSearch::found},
      {"^[A-Za-z ]+$", words + "!", PatternSearch::absent},
      {"^(\\w+\\s?)*$", words.substr(0, 5001) + "!", PatternSearch::absent},
      {"^(\\w+\\s?)*$", words + "!", PatternSearch::absent},
      {"^(a+)+$", std::string(29, 'a') + "!", PatternSearch::absent},
      {"^(a+)+$", letters + "!", PatternSearch::absent},
      {"(x+x+)+y", std::string(100'000, 'x'), PatternSearch::absent},
      // Only the backtracking engine reads these: its time runs out.
      {"^(?=a)(a+)+$", std::string(40, 'a') + "!", PatternSearch::too_costly},
      {"^(\\w+\\s?)*\\1$", words.substr(0, 5001) + "!", PatternSearch::too_costly},
      // ... or it answers in its time, on a long text too, whatever the
      // process did before.
      {"(?<=a)b", letters + "b", PatternSearch::found},
      {"^(?=.*\\d)(?=.*[a-z]).{8,}$", words.substr(0, 100'000) + "1", PatternSearch::found},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(search(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text.size() << " characters";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.pattern;
  }
}

// One check of a call's arguments shares one time budget for backtracking:
// a list of such texts does not cost the budget once per item.
TEST(SchemaPattern, OneCheckSpendsTheBacktrackingTimeOnce) {
  json::object schema{{"type", "object"},
                      {"properties",
                       {{"names", {{"type", "array"}, {"items", {{"type", "string"}, {"pattern", "^(?=a)(a+)+$"}}}}}}}};
  json::array names;
  for (int i = 0; i < 200; ++i) names.emplace_back(std::string(40, 'a') + "!");
  const auto start = std::chrono::steady_clock::now();
  try {
    validate_tool_input(schema, {{"names", names}});
    ADD_FAILURE() << "accepted";
  } catch (const common::ValidationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "names.0: The arguments could not be checked: matching them against their patterns takes more than "
              "the 20 ms one check may spend; it ran out at pattern '^(?=a)(a+)+$'");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// What no engine here runs is refused with its reason; a pattern whose
// program would take long to build is refused before either engine sees it,
// or run by the engine that builds it cheaply.
TEST(SchemaPattern, RefusalsNameTheReason) {
  std::string property_classes = "(?i)";
  for (int i = 0; i < 40; ++i) property_classes += "\\p{L}";
  std::string re2_only_classes;
  for (int i = 0; i < 40; ++i) re2_only_classes += "\\pL";
  const std::string unbounded_lookbehind =
      "has a lookbehind of unbounded length or with a backreference, which no engine here runs: RE2 has no "
      "lookbehind, and ICU's needs the length of what it looks behind at bounded";
  struct Case {
    std::string pattern;
    std::string problem;  // empty: accepted
  } cases[] = {
      {"(?<=a+)b", unbounded_lookbehind},
      {"(?<=(a)\\1)b", unbounded_lookbehind},
      {"(?<=a{1,20})b", ""},
      {property_classes, "is too costly to compile: about 32 ms"},
      {re2_only_classes, "is too costly to compile: about 40 ms"},
      {"[0-9", "is not a regular expression"},
  };
  for (const auto& c : cases) {
    const auto problem = detail::schema_pattern_problem(c.pattern);
    if (c.problem.empty()) {
      EXPECT_FALSE(problem) << c.pattern << ": " << *problem;
    } else {
      ASSERT_TRUE(problem) << c.pattern;
      EXPECT_EQ(problem->substr(0, c.problem.size()), c.problem) << *problem;
    }
  }
}

// The pattern that took RE2 half a second to build (509 counted repeats
// expanded) is run by the backtracking engine, which builds it at once; a
// tool's patterns are compiled when it is made and kept with it.
TEST(SchemaPattern, CountedRepeatsAreNotExpandedAndTheToolKeepsItsPatterns) {
  std::string worst = "(?:";
  for (int i = 0; i < 509; ++i) worst += "a{0,999}";
  worst += ")|v1";
  ASSERT_LE(worst.size(), detail::MAX_SCHEMA_PATTERN_BYTES);
  EXPECT_EQ(search(worst, "v1"), PatternSearch::found);
  // ... where a text it does not take backtracks through the repeats until
  // the check's time is spent.
  EXPECT_EQ(search("^(?:" + worst + ")$", "aaav1"), PatternSearch::too_costly);

  json::object properties;
  for (int i = 0; i < 300; ++i) {
    properties["f" + std::to_string(i)] = json::object{{"type", "string"}, {"pattern", "^k" + std::to_string(i) + "$"}};
  }
  const json::object schema{{"type", "object"}, {"properties", properties}};
  const SchemaPatterns kept = check_tool_schema("many", schema);
  EXPECT_EQ(kept.size(), 300u);  // more than the cache of recent ones holds
}

// Compiling spends from an allowance: once spent, a pattern not compiled yet
// is refused, naming the tool and the field, and counted as such.
TEST(SchemaPattern, AnAllowanceBoundsTheTimeSpentCompiling) {
  PatternCompileAllowance allowance(std::chrono::nanoseconds(1));
  const json::object first{{"type", "object"}, {"properties", {{"a", {{"type", "string"}, {"pattern", "^first-[0-9]+$"}}}}}};
  EXPECT_EQ(check_tool_schema("one", first, &allowance).size(), 1u);
  EXPECT_EQ(allowance.left(), std::chrono::nanoseconds(0));
  EXPECT_EQ(allowance.refusals(), 0u);
  const json::object second{{"type", "object"}, {"properties", {{"b", {{"type", "string"}, {"pattern", "^second-[0-9]+$"}}}}}};
  try {
    check_tool_schema("two", second, &allowance);
    ADD_FAILURE() << "accepted";
  } catch (const common::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tool 'two' has an invalid argument schema: properties.b.pattern: \"^second-[0-9]+$\" is not compiled: the "
              "0 ms allowed for compiling the patterns of all the tools listed together are spent");
  }
  EXPECT_EQ(allowance.refusals(), 1u);
  // Compiled already: found, at no cost.
  EXPECT_EQ(check_tool_schema("again", first, &allowance).size(), 1u);
}

// A pattern no engine can read or that is too long is refused when the tool
// is made, naming the tool and the place; hostile ones cost no stack.
TEST(SchemaPattern, HostilePatternsAreRefusedWhenTheToolIsMade) {
  std::string nested_60k(30'000, '(');
  nested_60k += std::string(30'000, ')');
  std::string nested_4k(2'000, '(');
  nested_4k += "a" + std::string(2'000, ')');
  std::string open_alternatives;
  for (int i = 0; i < 20'000; ++i) open_alternatives += "(a|";
  struct Case {
    std::string pattern;
    bool in_pattern_properties;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {nested_60k, false, "properties.a.pattern: \"" + std::string(199, '(') + "... is longer than 4096 bytes"},
      {open_alternatives, true,
       "patternProperties." + open_alternatives.substr(0, 64) +
           "...: the name is longer than 4096 bytes"},
      {"(a|(a|(a|", true, "patternProperties.(a|(a|(a|: the name is not a regular expression"},
      {"[0-9", false, "properties.a.pattern: \"[0-9\" is not a regular expression"},
      {nested_4k, false, ""},
  };
  for (const auto& c : cases) {
    json::object schema{{"type", "object"}};
    if (c.in_pattern_properties) {
      schema["patternProperties"] = json::object{{c.pattern, json::object{}}};
    } else {
      schema["properties"] = json::object{{"a", {{"type", "string"}, {"pattern", c.pattern}}}};
    }
    std::string refusal;
    try {
      check_tool_schema("lookup", schema);
    } catch (const common::ValueError& e) {
      refusal = e.what();
    }
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "") << c.pattern.size();
    } else {
      EXPECT_EQ(refusal, "Tool 'lookup' has an invalid argument schema: " + c.refusal);
    }
  }
}

}  // namespace
}  // namespace tarn_agents::chat
