#pragma once
// FunctionTool: a described function as a tool. The function carries its own
// name, description and JSON Schema of its parameters; the tool is named
// after the function when it is made.

#include "tarn_agents/platform/adk/tool.hpp"
#include "tarn_agents/platform/chat/schema_patterns.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tarn_agents::adk {

struct Function {
  using Body = std::function<aio::awaitable<boost::json::value>(boost::json::object args, std::shared_ptr<ToolContext>)>;

  std::string name;
  std::string description;
  boost::json::object parameters;  // JSON Schema; empty: an object without properties
  Body body;
  bool is_long_running = false;

  // A function of the arguments alone, without the tool context.
  static std::shared_ptr<Function> make(
      std::string name, std::string description, boost::json::object parameters,
      std::function<aio::awaitable<boost::json::value>(boost::json::object args)> body);
};

using FunctionPtr = std::shared_ptr<Function>;

class FunctionTool : public BaseTool {
 public:
  // TypeError for a null function or one without a body; ValueError for a
  // malformed parameter schema (chat::check_tool_schema).
  explicit FunctionTool(FunctionPtr func);

  const FunctionPtr& func() const noexcept { return func_; }
  boost::json::object parameters_schema() const override;
  aio::awaitable<boost::json::value> run_async(boost::json::object args, std::shared_ptr<ToolContext> context) override;

 private:
  FunctionPtr func_;
  chat::SchemaPatterns patterns_;  // the parameter schema's, compiled when the tool is made
};

}  // namespace tarn_agents::adk
