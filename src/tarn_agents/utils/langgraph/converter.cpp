#include "tarn_agents/utils/langgraph/converter.hpp"

#include <variant>

namespace tarn_agents {

namespace json = boost::json;

namespace {

bool equals_instruction(const json::value& content, std::string_view instruction) {
  auto* text = content.if_string();
  return text && std::string_view(*text) == instruction;
}

}  // namespace

std::vector<tarn_inference::Message> convert_langchain_messages_to_tarn_messages(const chat::Messages& messages,
                                                                                std::string_view instruction) {
  using tarn_inference::Message;
  std::vector<Message> out;
  out.reserve(messages.size() + 1);
  if (!instruction.empty()) out.push_back(Message::system(json::string(instruction)));
  for (const auto& message : messages) {
    if (!message) continue;
    switch (message->type) {
      case chat::MessageType::system:
        if (instruction.empty() || !equals_instruction(message->content, instruction))
          out.push_back(Message::system(message->content));
        break;
      case chat::MessageType::human:
        out.push_back(Message::user(message->content));
        break;
      case chat::MessageType::ai:
        if (!message->tool_calls.empty()) {
          std::vector<tarn_inference::ToolCall> calls;
          calls.reserve(message->tool_calls.size());
          for (const auto& call : message->tool_calls) calls.push_back(convert_langchain_tool_call_to_tarn_tool_call(call));
          out.push_back(Message::assistant(std::move(calls), message->reasoning));
        } else {
          out.push_back(Message::assistant(message->content));
          out.back().reasoning = message->reasoning;
        }
        break;
      case chat::MessageType::tool:
        out.push_back(Message::user(std::vector<tarn_inference::ToolResult>{
            tarn_inference::ToolResult{message->tool_call_id, message->content}}));
        break;
    }
  }
  return out;
}

chat::MessagePtr convert_lm_output_to_langchain_message(const tarn_inference::LMOutput& response) {
  chat::AIMessageFields fields;
  fields.content = json::string(response.response);
  fields.tool_calls.reserve(response.tool_calls.size());
  for (const auto& call : response.tool_calls)
    fields.tool_calls.push_back(convert_tarn_tool_call_to_langchain_tool_call(call));
  fields.reasoning = response.reasoning;
  if (response.token_usage) {
    const auto& usage = *response.token_usage;
    fields.usage_metadata = json::object{{"input_tokens", usage.input_tokens},
                                         {"output_tokens", usage.output_tokens},
                                         {"total_tokens", usage.input_tokens + usage.output_tokens}};
  }
  if (fields.tool_calls.empty()) fields.response_metadata["finish_reason"] = "stop";
  return chat::make_ai_message(std::move(fields));
}

chat::MessagePtr convert_lm_output_to_langchain_message(std::string_view response) {
  chat::AIMessageFields fields;
  fields.content = json::string(response);
  fields.response_metadata["finish_reason"] = "stop";
  return chat::make_ai_message(std::move(fields));
}

chat::MessagePtr convert_lm_output_to_langchain_message(const tarn_inference::LMInvokeResult& response) {
  if (auto* text = std::get_if<std::string>(&response)) return convert_lm_output_to_langchain_message(std::string_view(*text));
  return convert_lm_output_to_langchain_message(std::get<tarn_inference::LMOutput>(response));
}

tarn_inference::ToolCall convert_langchain_tool_call_to_tarn_tool_call(const chat::ToolCall& lc_tool_call) {
  return tarn_inference::ToolCall{lc_tool_call.id.value_or(std::string()), lc_tool_call.name, lc_tool_call.args,
                                  lc_tool_call.provider_data, lc_tool_call.arguments_error};
}

chat::ToolCall convert_tarn_tool_call_to_langchain_tool_call(const tarn_inference::ToolCall& tarn_tool_call) {
  return chat::ToolCall{tarn_tool_call.id, tarn_tool_call.name, tarn_tool_call.args, tarn_tool_call.provider_data,
                        tarn_tool_call.arguments_error};
}

}  // namespace tarn_agents
