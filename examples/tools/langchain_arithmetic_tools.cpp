#include "examples/tools/langchain_arithmetic_tools.hpp"

#include "examples/tools/integer_sum.hpp"

#include "tarn_agents/platform/chat/structured_tool.hpp"

#include <boost/json/parse.hpp>

#include <exception>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;

namespace tarn_agents::examples::langchain_arithmetic_tools {

namespace json = boost::json;

namespace {

constexpr const char* DESCRIPTION =
    "Adds two numbers and returns the result as a string.\n"
    "\n"
    "This is a self-contained LangChain tool.\n"
    "For example:\n"
    "add_numbers(a=5, b=3)";

aio::awaitable<chat::ToolOutput> add(json::object args, const chat::RunConfig&) {
  try {
    co_return exact_sum_text(json_integer(args.at("a")), json_integer(args.at("b")));
  } catch (const std::exception& e) {
    co_return std::string("Error: Could not add numbers. Reason: ") + e.what();
  }
}

}  // namespace

const chat::ToolPtr& add_numbers() {
  static const chat::ToolPtr tool = chat::StructuredTool::from_function(
      "add_numbers", DESCRIPTION,
      json::parse(R"({"properties": {"a": {"title": "A", "type": "integer"},
                                     "b": {"title": "B", "type": "integer"}},
                      "required": ["a", "b"], "title": "add_numbers", "type": "object"})")
          .as_object(),
      add);
  return tool;
}

}  // namespace tarn_agents::examples::langchain_arithmetic_tools
