#pragma once
// Text forms of a prompt and of an invoker's answer, for the planner's debug
// log lines.

#include "tarn_agents/platform/tarn_inference/lm_output.hpp"
#include "tarn_agents/platform/tarn_inference/message.hpp"

#include <string>
#include <vector>

namespace tarn_agents::executor_detail {

// [('system', ['...']), ('assistant', [ToolCall(id='...', name='...', args={...})]), ...]
std::string prompt_text(const std::vector<tarn_inference::Message>& prompt);

// The text itself, or LMOutput(response='...', tool_calls=[...], finish_reason='...').
std::string response_text(const tarn_inference::LMInvokeResult& response);

}  // namespace tarn_agents::executor_detail
