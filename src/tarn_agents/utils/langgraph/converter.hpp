#pragma once
// Translation between the conversation the graph keeps (chat messages) and
// the language-model invoker's own records: the conversation and the
// instruction become the invoker's message list before a model call, and the
// invoker's answer becomes one AI message after it. None of the functions
// changes its input.

#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/tarn_inference/lm_output.hpp"
#include "tarn_agents/platform/tarn_inference/message.hpp"

#include <string_view>
#include <vector>

namespace tarn_agents {

// The instruction first (as a system message, when not empty), then one
// invoker message per chat message: a system message equal to a non-empty
// instruction is left out (it would be sent twice); an AI message with tool
// calls becomes an assistant message holding only the calls; a tool message
// becomes a user message holding one tool result. Contents, the AI
// messages' reasoning blocks and the calls' provider data pass unchanged.
std::vector<tarn_inference::Message> convert_langchain_messages_to_tarn_messages(const chat::Messages& messages,
                                                                                std::string_view instruction);

// The AI message for an invoker answer. Without tool calls (and for a plain
// text answer) its response metadata is {"finish_reason": "stop"}, which
// marks the final answer; with tool calls it is empty. The usage is
// {"input_tokens", "output_tokens", "total_tokens" = their sum} when the
// answer reports token usage.
chat::MessagePtr convert_lm_output_to_langchain_message(const tarn_inference::LMInvokeResult& response);
chat::MessagePtr convert_lm_output_to_langchain_message(const tarn_inference::LMOutput& response);
chat::MessagePtr convert_lm_output_to_langchain_message(std::string_view response);

// A call without an id (none given by the provider) keeps an empty id.
tarn_inference::ToolCall convert_langchain_tool_call_to_tarn_tool_call(const chat::ToolCall& lc_tool_call);
chat::ToolCall convert_tarn_tool_call_to_langchain_tool_call(const tarn_inference::ToolCall& tarn_tool_call);

}  // namespace tarn_agents
