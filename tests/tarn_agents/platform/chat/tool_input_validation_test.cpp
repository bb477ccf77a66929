#include "tarn_agents/platform/chat/tool_input_validation.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace common = tarn_agents::common;

namespace tarn_agents::chat {
namespace {

namespace json = boost::json;

const json::object& chart_schema() {
  static const json::object schema = json::parse(R"({
    "type": "object",
    "properties": {
      "chart_type": {"type": "string", "enum": ["bar", "line"], "default": "bar"},
      "values": {"anyOf": [{"type": "array", "items": {"type": "number"}}, {"type": "null"}], "default": null},
      "width": {"type": "integer", "minimum": 16, "maximum": 128, "default": 64},
      "title": {"type": "string", "default": "Chart"},
      "style": {"type": "string", "pattern": "^(solid|dash)$"},
      "code": {"type": "string", "pattern": "[0-9]"},
      "options": {"type": "object", "properties": {"legend": {"type": "boolean"}}, "required": ["legend"]}
    },
    "required": ["title"]
  })").as_object();
  return schema;
}

TEST(ToolInputValidation, AcceptsConvertsAndCompletes) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"title": "T"})", R"({"chart_type": "bar", "values": null, "width": 64, "title": "T"})"},
      {R"({"title": "T", "width": "32", "values": [1, "2.5"]})",
       R"({"chart_type": "bar", "values": [1, 2.5], "width": 32, "title": "T"})"},
      {R"({"title": "T", "width": 20.0, "extra": 1})", R"({"chart_type": "bar", "values": null, "width": 20, "title": "T"})"},
      // A pattern is searched for anywhere unless anchored.
      {R"({"title": "T", "style": "dash", "code": "ab1c"})",
       R"({"chart_type": "bar", "values": null, "width": 64, "title": "T", "style": "dash", "code": "ab1c"})"},
      {R"({"title": "T", "options": {"legend": true, "x": 1}})",
       R"({"chart_type": "bar", "values": null, "width": 64, "title": "T", "options": {"legend": true}})"},
  };
  for (const auto& c : cases) {
    auto out = validate_tool_input(chart_schema(), json::parse(c.input).as_object());
    EXPECT_EQ(json::value(out), json::parse(c.expected)) << c.input;
  }
}

TEST(ToolInputValidation, RefusalsNameTheField) {
  struct Case {
    const char* input;
    const char* field;
    const char* message;
  } cases[] = {
      {R"({})", "title", "Field required"},
      {R"({"title": 5})", "title", "Input should be a valid string"},
      {R"({"title": "T", "chart_type": "pie"})", "chart_type", "Input should be 'bar' or 'line'"},
      {R"({"title": "T", "width": 200})", "width", "Input should be less than or equal to 128"},
      {R"({"title": "T", "width": 20.5})", "width", "Input should be a valid integer"},
      {R"({"title": "T", "values": [1, "x"]})", "values.1", "Input should be a valid number"},
      {R"({"title": "T", "options": {}})", "options.legend", "Field required"},
      {R"({"title": "T", "style": "dotted"})", "style", "String should match pattern '^(solid|dash)$'"},
      {R"({"title": "T", "style": "solid "})", "style", "String should match pattern '^(solid|dash)$'"},
      {R"({"title": "T", "code": "abc"})", "code", "String should match pattern '[0-9]'"},
  };
  for (const auto& c : cases) {
    try {
      validate_tool_input(chart_schema(), json::parse(c.input).as_object());
      ADD_FAILURE() << c.input;
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(e.field(), c.field) << c.input;
      EXPECT_EQ(std::string(e.what()), std::string(c.field) + ": " + c.message) << c.input;
    }
  }
}

TEST(ToolInputValidation, NoSchemaTakesAnyArguments) {
  auto input = json::parse(R"({"anything": [1, 2]})").as_object();
  EXPECT_EQ(validate_tool_input({}, input), input);
}

}  // namespace
}  // namespace tarn_agents::chat
