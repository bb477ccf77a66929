#pragma once
// The `pattern` keyword of a JSON Schema (and the names of its
// `patternProperties`): an ECMA-262 regular expression, run so that no text
// and no pattern can exhaust the stack or the time of the process.
//
// A pattern is run by RE2 (time linear in the text, no recursion on it)
// whenever RE2 can read it, after the rewrites of schema_pattern_syntax.hpp.
// What RE2 lacks (lookahead, lookbehind, backreferences, control escapes,
// Unicode property names longer than RE2's, counts above 1,000, programs
// past the allowance below) is run by ICU's engine, whose backtracking keeps
// its stack on the heap (bounded here) and is stopped once the CPU time a
// check allows for it is spent. Compiling is bounded before it starts: a
// pattern whose estimated cost (schema_pattern_cost.hpp) is past the
// allowance of both engines is refused. Each pattern is compiled once: kept
// by whoever holds it (chat::SchemaPatterns, a tool) and by the cache of the
// most recently used 256.

#include "tarn_agents/platform/chat/schema_patterns.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::chat::detail {

// Longer patterns are refused: compiling costs time in the pattern's length.
inline constexpr std::size_t MAX_SCHEMA_PATTERN_BYTES = 4096;
// Estimated CPU time one pattern may take to compile, on either engine.
inline constexpr std::chrono::milliseconds PATTERN_COMPILE_TIME{10};
// Backtracking CPU time one check of a tool's arguments may spend in all.
inline constexpr std::chrono::milliseconds BACKTRACKING_TIME_PER_CHECK{20};
// Heap the backtracking engine may take for one match.
inline constexpr std::size_t BACKTRACKING_STACK_BYTES = 8u << 20;

// Compiles `pattern` (or finds it compiled) and keeps it in `kept`; says why
// it cannot be used ("is longer than 4096 bytes", "is not a regular
// expression", "is too costly to compile: ...", the allowance spent), or
// nothing. Compiling spends its CPU time from `allowance` when there is one.
std::optional<std::string> compile_schema_pattern(std::string_view pattern, SchemaPatterns& kept,
                                                  PatternCompileAllowance* allowance = nullptr);

// Why `pattern` cannot be used, or nothing.
std::optional<std::string> schema_pattern_problem(std::string_view pattern);

// The CPU time left for backtracking in one check of a tool's arguments.
class BacktrackingBudget {
 public:
  explicit BacktrackingBudget(std::chrono::nanoseconds allowed = BACKTRACKING_TIME_PER_CHECK) : left_(allowed) {}
  std::chrono::nanoseconds left() const { return left_; }
  void spend(std::chrono::nanoseconds spent) { left_ = spent >= left_ ? std::chrono::nanoseconds(0) : left_ - spent; }

 private:
  std::chrono::nanoseconds left_;
};

enum class PatternSearch {
  found,       // the pattern is found in the text
  absent,      // it is not
  unusable,    // no engine reads the pattern (schema_pattern_problem says why)
  too_costly,  // backtracking ran out of its time or stack
};

// Whether `pattern` is found in `text`, anywhere unless it is anchored (JSON
// Schema's reading). Only matching spends the budget: compiling, and the
// engine's first use, do not.
PatternSearch search_schema_pattern(std::string_view pattern, std::string_view text, BacktrackingBudget& budget);

}  // namespace tarn_agents::chat::detail
