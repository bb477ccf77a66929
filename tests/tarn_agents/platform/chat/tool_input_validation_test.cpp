#include "tarn_agents/platform/chat/tool_input_validation.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <chrono>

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

// Every error text handed back to a model is bounded, whatever the schema
// holds: a huge list of choices is cut to its first five and a count.
TEST(ToolInputValidation, ErrorTextsStayShortWhateverTheSchemaHolds) {
  json::array many;
  for (int i = 0; i < 350'000; ++i) many.emplace_back("choice-" + std::to_string(i));
  json::array two_long{std::string(5'000, 'x'), "b"};
  json::array huge_constant;
  for (int i = 0; i < 100'000; ++i) huge_constant.emplace_back(i);
  struct Case {
    json::object field;
    json::value given;
    std::string refusal;
  } cases[] = {
      {{{"enum", many}}, "other",
       "a: Input should be 'choice-0', 'choice-1', 'choice-2', 'choice-3', 'choice-4' or one of 349995 other values"},
      {{{"enum", json::array{"x", "y", "z", "w", "v", "u"}}}, "t",
       "a: Input should be 'x', 'y', 'z', 'w', 'v' or one of 1 other values"},
      {{{"enum", two_long}}, "c", "a: Input should be '" + std::string(60, 'x') + "...' or 'b'"},
      {{{"const", huge_constant}}, 1, "a: Input should be " + json::serialize(huge_constant).substr(0, 200) + "..."},
      {{{"type", "string"}, {"pattern", std::string(4'000, 'q')}}, "r",
       "a: String should match pattern '" + std::string(200, 'q') + "...'"},
  };
  for (const auto& c : cases) {
    json::object schema{{"type", "object"}, {"properties", {{"a", c.field}}}};
    try {
      validate_tool_input(schema, {{"a", c.given}});
      ADD_FAILURE() << c.refusal;
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
  }
}

// A schema nested past the bound is refused rather than walked (whether or
// not the tool's check saw it); nested alternatives, each tried in turn,
// stop at the work allowed for the arguments' size.
TEST(ToolInputValidation, DeepSchemasAndNestedAlternativesAreBounded) {
  json::object deep{{"type", "string"}};
  for (int i = 0; i < 1'000; ++i) {
    json::object properties;
    properties["k"] = std::move(deep);
    deep = json::object{{"type", "object"}};
    deep["properties"] = std::move(properties);
  }
  json::value deep_input = "x";
  for (int i = 0; i < 200; ++i) deep_input = json::object{{"k", std::move(deep_input)}};
  try {
    validate_tool_input(deep, deep_input.as_object());
    ADD_FAILURE() << "accepted";
  } catch (const common::ValidationError& e) {
    EXPECT_EQ(e.field(), "k.k.k.k.k.k.k.k.(113 more).k.k.k.k.k.k.k.k");
    EXPECT_EQ(std::string(e.what()), e.field() + ": the schema is nested more than 128 deep");
  }

  // Each alternative but the last is tried on a copy of the value: 20,000
  // of them on a 100 kB text would copy 2 GB.
  json::array alternatives;
  for (int i = 0; i < 20'000; ++i) alternatives.push_back(json::object{{"type", "string"}, {"maxLength", 1}});
  json::object schema{{"type", "object"}, {"properties", {{"n", {{"anyOf", alternatives}}}}}};
  const auto start = std::chrono::steady_clock::now();
  try {
    validate_tool_input(schema, {{"n", std::string(100'000, 'x')}});
    ADD_FAILURE() << "accepted";
  } catch (const common::ValidationError& e) {
    // 100,000 steps, and 8 per node of the arguments (a text counts a node per 64 bytes).
    EXPECT_EQ(std::string(e.what()), "n: the arguments take more than 112512 steps to check against the schema");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(validate_tool_input(schema, {{"n", "x"}}).at("n"), json::value("x"));
}

TEST(ToolInputValidation, NoSchemaTakesAnyArguments) {
  auto input = json::parse(R"({"anything": [1, 2]})").as_object();
  EXPECT_EQ(validate_tool_input({}, input), input);
}

}  // namespace
}  // namespace tarn_agents::chat
