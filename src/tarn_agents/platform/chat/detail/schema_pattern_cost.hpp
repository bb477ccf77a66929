#pragma once
// What compiling a pattern would cost, estimated from its text before either
// engine sees it. RE2 expands counted repeats (`a{0,999}` is 999 nested
// optional copies) and compiles each Unicode property class to hundreds of
// instructions, and its time grows faster than the program for long chains of
// optional parts; ICU compiles in time linear in the text but builds each
// property set anew (ten times over when letters' case is ignored). Neither
// engine can be stopped while it compiles, so a pattern whose estimate is past
// the allowance is not handed to it.

#include <string_view>

namespace tarn_agents::chat::detail {

struct PatternCompileCost {
  double linear_micros = 0;        // RE2
  double backtracking_micros = 0;  // ICU
};

PatternCompileCost estimate_compile_cost(std::string_view pattern);

}  // namespace tarn_agents::chat::detail
