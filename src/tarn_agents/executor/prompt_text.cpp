#include "tarn_agents/executor/detail/prompt_text.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents::executor_detail {

namespace {

using common::py_repr;
using common::py_repr_string;

std::string tool_call_text(const tarn_inference::ToolCall& call) {
  return "ToolCall(id=" + py_repr_string(call.id) + ", name=" + py_repr_string(call.name) +
         ", args=" + py_repr(call.args) + ")";
}

std::string content_text(const tarn_inference::MessageContent& content) {
  if (const auto* value = std::get_if<boost::json::value>(&content)) return py_repr(*value);
  if (const auto* call = std::get_if<tarn_inference::ToolCall>(&content)) return tool_call_text(*call);
  const auto& result = std::get<tarn_inference::ToolResult>(content);
  return "ToolResult(id=" + py_repr_string(result.id) + ", output=" + py_repr(result.output) + ")";
}

}  // namespace

std::string prompt_text(const std::vector<tarn_inference::Message>& prompt) {
  std::string out = "[";
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    if (i > 0) out += ", ";
    out += '(';
    out += py_repr_string(tarn_inference::to_string(prompt[i].role));
    out += ", [";
    for (std::size_t j = 0; j < prompt[i].contents.size(); ++j) {
      if (j > 0) out += ", ";
      out += content_text(prompt[i].contents[j]);
    }
    out += "])";
  }
  return out + "]";
}

std::string response_text(const tarn_inference::LMInvokeResult& response) {
  if (const auto* text = std::get_if<std::string>(&response)) return *text;
  const auto& output = std::get<tarn_inference::LMOutput>(response);
  std::string calls;
  for (const auto& call : output.tool_calls) calls += (calls.empty() ? "" : ", ") + tool_call_text(call);
  return "LMOutput(response=" + py_repr_string(output.response) + ", tool_calls=[" + calls +
         "], finish_reason=" + py_repr_string(output.finish_reason) + ")";
}

}  // namespace tarn_agents::executor_detail
