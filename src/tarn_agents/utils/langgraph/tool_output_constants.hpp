#pragma once
// Limits and the reference syntax shared by the tool-output summary and the
// reference resolver.

#include <string_view>

namespace tarn_agents {

// Longest text shown in an argument preview.
inline constexpr int STRING_TRUNCATION_LENGTH = 100;
// Most arguments, list items and map keys shown in an argument preview.
inline constexpr int MAX_TOOL_ARGS_DISPLAY = 5;
// Length of the data preview of each summary entry.
inline constexpr int DATA_PREVIEW_TRUNCATION_LENGTH = 150;
// A tool argument whose whole text is this prefix followed by a call id names
// a stored tool output.
inline constexpr std::string_view TOOL_OUTPUT_REFERENCE_PREFIX = "$tool_output.";

}  // namespace tarn_agents
