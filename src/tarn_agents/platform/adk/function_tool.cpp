#include "tarn_agents/platform/adk/function_tool.hpp"

#include "tarn_agents/platform/chat/tool_schema_check.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::adk {

namespace json = boost::json;

namespace {

// Kept in its own function: a coroutine lambda that captures must not be a
// temporary.
aio::awaitable<json::value> call_plain(
    std::function<aio::awaitable<json::value>(json::object)> body, json::object args,
    std::shared_ptr<ToolContext> /*context*/) {
  co_return co_await body(std::move(args));
}

const FunctionPtr& checked(const FunctionPtr& func) {
  if (!func || !func->body) throw common::TypeError("FunctionTool needs a function with a body");
  return func;
}

}  // namespace

std::shared_ptr<Function> Function::make(std::string name, std::string description, json::object parameters,
                                         std::function<aio::awaitable<json::value>(json::object args)> body) {
  auto func = std::make_shared<Function>();
  func->name = std::move(name);
  func->description = std::move(description);
  func->parameters = std::move(parameters);
  func->body = [body = std::move(body)](json::object args, std::shared_ptr<ToolContext> context) {
    return call_plain(body, std::move(args), std::move(context));
  };
  return func;
}

FunctionTool::FunctionTool(FunctionPtr func)
    : BaseTool(checked(func)->name, func->description, func->is_long_running),
      func_(std::move(func)),
      patterns_(chat::check_tool_schema(func_->name, func_->parameters)) {}

json::object FunctionTool::parameters_schema() const {
  if (!func_->parameters.empty()) return func_->parameters;
  return json::object{{"type", "object"}, {"properties", json::object{}}};
}

aio::awaitable<json::value> FunctionTool::run_async(json::object args, std::shared_ptr<ToolContext> context) {
  co_return co_await func_->body(std::move(args), std::move(context));
}

}  // namespace tarn_agents::adk
