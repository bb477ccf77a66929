#include "examples/tools/adk_arithmetic_tools.hpp"

#include "examples/tools/integer_sum.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <iostream>

namespace common = tarn_agents::common;

namespace tarn_agents::examples::adk_arithmetic_tools {

std::string add_numbers(std::int64_t a, std::int64_t b) { return exact_sum_text(a, b); }

std::int64_t sum_numbers(std::int64_t a, std::int64_t b) {
  std::cout << "Tool executed: sum_numbers(" << a << ", " << b << ")" << std::endl;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    throw common::ValueError("sum_numbers(" + std::to_string(a) + ", " + std::to_string(b) +
                             ") does not fit a 64-bit integer");
  }
  return sum;
}

}  // namespace tarn_agents::examples::adk_arithmetic_tools
