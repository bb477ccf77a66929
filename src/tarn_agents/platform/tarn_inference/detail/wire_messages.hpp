#pragma once
// Translation between the invoker's records and the Chat Completions wire
// format.

#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"
#include "tarn_agents/platform/tarn_inference/lm_output.hpp"
#include "tarn_agents/platform/tarn_inference/message.hpp"
#include "tarn_agents/platform/tarn_inference/openai/completion.hpp"

#include <boost/json/array.hpp>

#include <vector>

namespace tarn_agents::tarn_inference {

// The "messages" list of a request: system and user contents as they are,
// tool results as "tool" messages (one per result, in order), assistant
// tool calls with their arguments as JSON text. Its nodes come from `nodes`.
boost::json::array to_wire_messages(const std::vector<Message>& messages, const boost::json::storage_ptr& nodes = {});

// The "tools" list of a request, its nodes from `nodes`.
boost::json::array to_wire_tools(const std::vector<ToolDefinition>& tools, const boost::json::storage_ptr& nodes = {});

// The answer as an LMOutput. A tool call whose arguments are not a JSON
// object carries why (see openai::tool_call_arguments).
LMOutput to_lm_output(const openai::ChatCompletion& completion);

}  // namespace tarn_agents::tarn_inference
