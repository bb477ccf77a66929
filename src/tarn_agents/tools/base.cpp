#include "tarn_agents/tools/base.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

namespace tarn_agents {

namespace json = boost::json;

namespace {

// The refusals go to the root logger: the module keeps no logger of its own.
[[noreturn]] void refuse(const std::string& warning, const std::string& error) {
  logkit::get_logger().warning(warning);
  throw common::NotImplementedError(error);
}

}  // namespace

BaseTool::BaseTool(std::string name, std::string description, json::object args_schema, bool return_direct)
    : chat::BaseTool(std::move(name), std::move(description), std::move(args_schema)) {
  this->return_direct = return_direct;
}

aio::awaitable<chat::ToolOutput> BaseTool::_arun(std::optional<json::value>, json::object) {
  refuse("BaseTool " + name + " _arun called, but not implemented.", "Tool " + name + " does not support async execution.");
  co_return chat::ToolOutput();
}

chat::ToolOutput BaseTool::_run(std::optional<json::value>, json::object) {
  refuse("BaseTool " + name + " _run called, but not implemented.", "Tool " + name + " does not support sync execution.");
}

chat::ToolOutput BaseTool::run(const json::value&) {
  refuse("BaseTool '" + name + "' synchronous 'run' method was called but is not implemented. Use 'arun' instead.",
         "Tool " + name + " does not support sync execution. Please use the 'arun' method.");
}

aio::awaitable<chat::ToolOutput> BaseTool::arun(json::value tool_input) {
  if (tool_input.is_object()) {
    json::object kwargs = std::move(tool_input.get_object());
    chat::ToolOutput output = co_await _arun(std::nullopt, std::move(kwargs));
    co_return output;
  }
  std::optional<json::value> positional(std::move(tool_input));
  json::object no_kwargs;
  chat::ToolOutput output = co_await _arun(std::move(positional), std::move(no_kwargs));
  co_return output;
}

aio::awaitable<chat::ToolOutput> BaseTool::arun(json::value tool_input, const chat::RunConfig&) {
  chat::ToolOutput output = co_await arun(std::move(tool_input));
  co_return output;
}

aio::awaitable<chat::ToolOutput> BaseTool::arun(json::object args, const chat::RunConfig&) {
  chat::ToolOutput output = co_await _arun(std::nullopt, std::move(args));
  co_return output;
}

aio::awaitable<chat::ToolOutput> BaseTool::operator()(json::value tool_input) {
  chat::ToolOutput output = co_await arun(std::move(tool_input));
  co_return output;
}

}  // namespace tarn_agents
