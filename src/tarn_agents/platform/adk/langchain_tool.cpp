#include "tarn_agents/platform/adk/langchain_tool.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::adk {

namespace json = boost::json;

namespace {

const chat::ToolPtr& checked(const chat::ToolPtr& tool) {
  if (!tool) throw common::TypeError("LangchainTool needs a tool");
  return tool;
}

}  // namespace

LangchainTool::LangchainTool(chat::ToolPtr tool)
    : BaseTool(checked(tool)->name, tool->description), tool_(std::move(tool)) {}

json::object LangchainTool::parameters_schema() const { return tool_->parameters_schema(); }

aio::awaitable<json::value> LangchainTool::run_async(json::object args, std::shared_ptr<ToolContext> /*context*/) {
  auto output = co_await tool_->ainvoke(std::move(args));
  if (output.is_command()) throw common::TypeError("Tool '" + tool_->name + "' answered with a command, not a value");
  co_return output.json();
}

}  // namespace tarn_agents::adk
