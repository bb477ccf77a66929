#pragma once
// The instruction the ReAct agent sends when the conversation thread has
// stored tool outputs: the base instruction followed by a block that tells
// the model to pass "$tool_output.<call_id>" references instead of copying
// data, and the summary of the stored outputs.

#include <string>
#include <string_view>

namespace tarn_agents {

// The template filled with `base_instruction` and `outputs_summary`, then
// dedented (see `dedent`).
std::string tool_output_reference_instruction(std::string_view base_instruction, std::string_view outputs_summary);

// Lines of only spaces and tabs become empty; then the leading blanks that
// every other line shares are removed from each line that begins with them.
std::string dedent(std::string_view text);

}  // namespace tarn_agents
