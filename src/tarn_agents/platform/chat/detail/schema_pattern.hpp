#pragma once
// The `pattern` keyword of a JSON Schema (and the names of its
// `patternProperties`): an ECMA-262 regular expression, run so that no text
// and no pattern can exhaust the stack or the time of the process.
//
// A pattern is run by RE2 (time linear in the text, no recursion on it)
// whenever RE2 can read it, after the rewrites of schema_pattern_syntax.hpp.
// What RE2 lacks (lookahead, lookbehind, backreferences, control escapes,
// Unicode property names longer than RE2's, counts above 1,000) is run by
// ICU's engine, whose backtracking keeps its stack on the heap (bounded
// here) and is stopped once the time a check allows for it is spent. Each
// pattern is compiled once and kept (the most recently used 256), so a
// tool's patterns are not compiled again per call.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::chat::detail {

// Longer patterns are refused: compiling costs time in the pattern's length.
inline constexpr std::size_t MAX_SCHEMA_PATTERN_BYTES = 4096;
// Backtracking time one check of a tool's arguments may spend in all.
inline constexpr std::chrono::milliseconds BACKTRACKING_TIME_PER_CHECK{20};
// Heap the backtracking engine may take for one match.
inline constexpr std::size_t BACKTRACKING_STACK_BYTES = 8u << 20;

// Why `pattern` cannot be used ("is longer than 4096 bytes", "is not a
// regular expression"), or nothing.
std::optional<std::string> schema_pattern_problem(std::string_view pattern);

// The time left for backtracking in one check of a tool's arguments.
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
// Schema's reading).
PatternSearch search_schema_pattern(std::string_view pattern, std::string_view text, BacktrackingBudget& budget);

}  // namespace tarn_agents::chat::detail
