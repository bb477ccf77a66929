#pragma once
// A tool made from a function: the quickest way to offer a coroutine to a
// model as a tool. Either the function takes the JSON argument map and the
// tool is given its JSON Schema, or the function takes a described struct
// (typed_args.hpp) and the schema is made from its fields:
//
//   struct Numbers {
//     double a;
//     double b;
//   };
//   BOOST_DESCRIBE_STRUCT(Numbers, (), (a, b))
//
//   aio::awaitable<chat::ToolOutput> add(Numbers numbers) { ... }
//   auto tool = chat::StructuredTool::from_function("add", "Adds the numbers a and b.", add);

#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/chat/typed_args.hpp"

#include <functional>

namespace tarn_agents::chat {

class StructuredTool : public BaseTool {
 public:
  // A capturing coroutine lambda is safe here: the tool stores it and stays
  // alive while the run it started is in progress.
  using Function = std::function<aio::awaitable<ToolOutput>(boost::json::object args, const RunConfig& config)>;

  StructuredTool(std::string name, std::string description, boost::json::object args_schema, Function function);

  static std::shared_ptr<StructuredTool> from_function(std::string name, std::string description,
                                                       boost::json::object args_schema, Function function);

  // The typed form: `function` takes a described struct (and optionally the
  // run configuration) and returns a ToolOutput, at once or awaited. The
  // arguments are checked against the struct's schema, as any tool's are,
  // before they are read into it; a field of the wrong kind is a
  // common::ValidationError naming it.
  template <typed_args::TypedToolFunction F>
  static std::shared_ptr<StructuredTool> from_function(std::string name, std::string description, F function) {
    using Stored = std::decay_t<F>;
    boost::json::object schema = typed_args::schema_of<typed_args::args_of<Stored>>(name);
    Function call = [function = Stored(std::move(function))](boost::json::object args, const RunConfig& config) {
      return typed_args::call(function, std::move(args), config);
    };
    return from_function(std::move(name), std::move(description), std::move(schema), std::move(call));
  }

  aio::awaitable<ToolOutput> arun(boost::json::object args, const RunConfig& config) override;

 private:
  Function function_;
};

}  // namespace tarn_agents::chat
