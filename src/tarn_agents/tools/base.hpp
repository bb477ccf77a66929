#pragma once
// BaseTool: a base for tools that run only asynchronously. A subclass gives
// its name and description (and optionally an argument schema) and overrides
// `_arun`; every synchronous path, and `_arun` when not overridden, logs a
// warning on the root logger and raises common::NotImplementedError.
//
//   class Lookup : public tarn_agents::BaseTool {
//    public:
//     Lookup() : BaseTool("lookup", "Look a word up.") {}
//    protected:
//     aio::awaitable<chat::ToolOutput> _arun(std::optional<json::value> positional, json::object kwargs) override;
//   };
//   co_await lookup.arun(json::object{{"word", "tarn"}});   // _arun(nullopt, {"word": "tarn"})
//   co_await lookup("tarn");                                 // _arun("tarn", {})
//
// `arun` hands a map input to `_arun` as its keyword arguments and any other
// input (text, number, list, null) as its one positional argument, without
// validating it against the argument schema. An agent's tool node calls the
// chat tool entry with validated arguments, which reach `_arun` as keyword
// arguments.

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace tarn_agents {

class BaseTool : public chat::BaseTool {
 public:
  explicit BaseTool(std::string name = "", std::string description = "", boost::json::object args_schema = {},
                    bool return_direct = false);

  // Refuses whatever a subclass overrides: warning "BaseTool '{name}'
  // synchronous 'run' method was called but is not implemented. Use 'arun'
  // instead.", then "Tool {name} does not support sync execution. Please use
  // the 'arun' method.".
  chat::ToolOutput run(const boost::json::value& tool_input);

  // `_arun` for the input (see above). The run configuration, when given, is
  // not passed on; an error of `_arun` passes through unchanged.
  aio::awaitable<chat::ToolOutput> arun(boost::json::value tool_input);
  aio::awaitable<chat::ToolOutput> arun(boost::json::value tool_input, const chat::RunConfig& config);
  // The chat tool entry: a map of arguments, as keyword arguments.
  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;
  // The same as `arun(tool_input)`.
  aio::awaitable<chat::ToolOutput> operator()(boost::json::value tool_input);

 protected:
  // The tool's logic. The default refuses when awaited: warning "BaseTool
  // {name} _arun called, but not implemented.", then "Tool {name} does not
  // support async execution.".
  virtual aio::awaitable<chat::ToolOutput> _arun(std::optional<boost::json::value> positional,
                                                 boost::json::object kwargs);
  // Refuses: warning "BaseTool {name} _run called, but not implemented.",
  // then "Tool {name} does not support sync execution.".
  virtual chat::ToolOutput _run(std::optional<boost::json::value> positional, boost::json::object kwargs);
};

}  // namespace tarn_agents
