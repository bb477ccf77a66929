#pragma once
// Additions as plain operations, for agents that turn functions into tools
// by their name, documentation text and parameters.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn_agents::examples::adk_arithmetic_tools {

inline constexpr std::string_view ADD_NUMBERS_DOC =
    "Adds two integer numbers together and returns the result as a string.\n"
    "\n"
    "For example, to add 5 and 3, you would call this with a=5 and b=3.\n"
    "\n"
    "Args:\n"
    "    a: The first number.\n"
    "    b: The second number.\n"
    "\n"
    "Returns:\n"
    "    The sum of the two numbers as a string, or an error message if addition fails.";

inline constexpr std::string_view SUM_NUMBERS_DOC =
    "Adds two integer numbers together and returns the integer result.\n"
    "\n"
    "Used specifically in Google ADK examples where an integer return is expected.\n"
    "\n"
    "Args:\n"
    "    a: The first number.\n"
    "    b: The second number.\n"
    "\n"
    "Returns:\n"
    "    The sum of the two numbers as an integer.";

// The exact sum as decimal text (any two 64-bit integers add without loss).
std::string add_numbers(std::int64_t a, std::int64_t b);

// Writes "Tool executed: sum_numbers(a, b)" to standard output and returns
// the sum; common::ValueError when the sum leaves the 64-bit range.
std::int64_t sum_numbers(std::int64_t a, std::int64_t b);

}  // namespace tarn_agents::examples::adk_arithmetic_tools
