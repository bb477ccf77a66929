#include "tarn_agents/platform/tarn_inference/detail/wire_messages.hpp"

#include "tarn_agents/platform/tarn_inference/detail/content_parts.hpp"
#include "tarn_agents/platform/tarn_inference/openai/chat_completions_client.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents::tarn_inference {

namespace json = boost::json;

namespace {

// Several content values of one message become one list of parts.
json::value join_contents(const std::vector<const json::value*>& contents, const json::storage_ptr& nodes) {
  if (contents.size() == 1) return json::value(*contents.front(), nodes);
  json::array parts(nodes);
  for (const auto* c : contents) {
    if (c->is_string()) {
      parts.push_back(json::object({{"type", "text"}, {"text", *c}}, nodes));
    } else {
      for (const auto& p : c->as_array()) parts.push_back(p);
    }
  }
  return parts;
}

json::object wire_tool_call(const ToolCall& call, const json::storage_ptr& nodes) {
  return json::object(
      {{"id", call.id},
       {"type", "function"},
       {"function", json::object({{"name", call.name}, {"arguments", common::json_text(call.args)}}, nodes)}},
      nodes);
}

}  // namespace

json::array to_wire_messages(const std::vector<Message>& messages, const json::storage_ptr& nodes) {
  json::array out(nodes);
  for (const auto& message : messages) {
    std::vector<const json::value*> contents;
    json::array calls(nodes);
    std::string role(to_string(message.role));
    auto flush_contents = [&]() {
      if (contents.empty()) return;
      out.push_back(json::object({{"role", role}, {"content", join_contents(contents, nodes)}}, nodes));
      contents.clear();
    };
    for (const auto& content : message.contents) {
      if (const auto* value = std::get_if<json::value>(&content)) {
        contents.push_back(value);
      } else if (const auto* call = std::get_if<ToolCall>(&content)) {
        calls.push_back(wire_tool_call(*call, nodes));
      } else if (const auto* result = std::get_if<ToolResult>(&content)) {
        flush_contents();
        out.push_back(json::object(
            {{"role", "tool"}, {"tool_call_id", result->id}, {"content", tool_output_text(result->output)}}, nodes));
      }
    }
    if (message.role == MessageRole::ASSISTANT && !calls.empty()) {
      json::object wire({{"role", "assistant"}}, nodes);
      wire["content"] = contents.empty() ? json::value(nullptr) : join_contents(contents, nodes);
      wire["tool_calls"] = std::move(calls);
      out.push_back(std::move(wire));
    } else {
      flush_contents();
    }
  }
  return out;
}

json::array to_wire_tools(const std::vector<ToolDefinition>& tools, const json::storage_ptr& nodes) {
  json::array out(nodes);
  for (const auto& tool : tools) out.push_back(openai::function_tool(tool.name, tool.description, tool.parameters, nodes));
  return out;
}

LMOutput to_lm_output(const openai::ChatCompletion& completion) {
  LMOutput out;
  if (completion.content) {
    out.response = *completion.content;
  } else if (completion.refusal) {
    out.response = *completion.refusal;
  }
  out.finish_reason = completion.finish_reason;
  for (const auto& wire : completion.tool_calls) {
    ToolCall call;
    call.id = wire.id;
    call.name = wire.name;
    transport::ToolArguments arguments = openai::tool_call_arguments(wire, completion.finish_reason);
    call.args = std::move(arguments.args);
    call.arguments_error = std::move(arguments.error);
    out.tool_calls.push_back(std::move(call));
  }
  if (completion.usage) {
    auto count = [&](std::string_view key) { return transport::count_at(*completion.usage, key); };
    out.token_usage = TokenUsage{count("prompt_tokens"), count("completion_tokens")};
  }
  return out;
}

}  // namespace tarn_agents::tarn_inference
