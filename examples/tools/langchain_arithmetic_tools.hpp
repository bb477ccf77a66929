#pragma once
// The addition as a tool for graph agents.

#include "tarn_agents/platform/chat/base_tool.hpp"

namespace chat = tarn_agents::chat;

namespace tarn_agents::examples::langchain_arithmetic_tools {

// The shared tool "add_numbers" with the integer arguments `a` and `b`; it
// answers the exact sum as decimal text, or "Error: Could not add numbers.
// Reason: ..." when an argument is not a 64-bit integer. Never throws.
const chat::ToolPtr& add_numbers();

}  // namespace tarn_agents::examples::langchain_arithmetic_tools
