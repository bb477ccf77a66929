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

// One field "f" of the given schema; the checked value of "f".
json::value checked_field(const char* field_schema, const char* value) {
  json::object schema{{"type", "object"}, {"properties", {{"f", json::parse(field_schema)}}}};
  return validate_tool_input(schema, {{"f", json::parse(value)}}).at("f");
}

// A union passes on the alternative the value fits best: as it is before a
// conversion, and never one that drops fields another alternative keeps.
TEST(ToolInputValidation, UnionsPassOnTheAlternativeTheValueFitsBest) {
  const char* const place = R"({"anyOf": [
      {"type": "object", "properties": {"city": {"type": "string"}}},
      {"type": "object", "properties": {"lat": {"type": "number"}, "lon": {"type": "number"}}, "required": ["lat", "lon"]}]})";
  const char* const note = R"({"anyOf": [
      {"type": "object", "properties": {"text": {"type": "string"}}},
      {"type": "object", "properties": {"text": {"type": "string"}, "lang": {"type": "string"}}}]})";
  struct Case {
    const char* schema;
    const char* value;
    const char* expected;
  } cases[] = {
      {place, R"({"lat": 52.5, "lon": 13.4})", R"({"lat": 52.5, "lon": 13.4})"},
      {place, R"({"city": "Berlin"})", R"({"city": "Berlin"})"},
      // The alternative declaring the fields, before one that only keeps them
      // because another declares them.
      {place, R"({"lat": "52.5", "lon": 13.4})", R"({"lat": 52.5, "lon": 13.4})"},
      // Fits neither whole: the one keeping the most of it.
      {place, R"({"lat": 52.5, "lon": 13.4, "alt": 30})", R"({"lat": 52.5, "lon": 13.4})"},
      // Each alternative declares a part: neither drops what the other declares.
      {R"({"anyOf": [{"properties": {"bar": {"type": "integer"}}, "required": ["bar"]},
                     {"properties": {"foo": {"type": "string"}}, "required": ["foo"]}]})",
       R"({"foo": "baz", "bar": 2})", R"({"foo": "baz", "bar": 2})"},
      {note, R"({"text": "hi", "lang": "de"})", R"({"text": "hi", "lang": "de"})"},
      {note, R"({"text": "hi"})", R"({"text": "hi"})"},
      // An exact fit before a conversion, wherever it stands in the list.
      {R"({"anyOf": [{"type": "integer"}, {"type": "string"}]})", R"("5")", R"("5")"},
      {R"({"anyOf": [{"type": "integer"}, {"type": "null"}]})", R"("5")", "5"},
      {R"({"anyOf": [{"type": "object", "properties": {"n": {"type": "integer"}}, "required": ["n"]},
                     {"type": "object", "properties": {"n": {"type": "string"}}, "required": ["n"]}]})",
       R"({"n": "5"})", R"({"n": "5"})"},
      // Keeping a field before reading one as it is.
      {R"({"anyOf": [{"type": "object", "properties": {"a": {"type": "string"}}},
                     {"type": "object", "properties": {"a": {"type": "integer"}, "b": {}}}]})",
       R"({"a": "1", "b": 2})", R"({"a": 1, "b": 2})"},
      // "oneOf": the one alternative JSON Schema itself takes; references
      // are not followed, so alternatives that are references are not
      // counted against each other (a typed model's tagged union).
      {R"({"oneOf": [{"type": "integer"}, {"type": "string"}]})", R"("5")", R"("5")"},
      {R"({"oneOf": [{"$ref": "#/$defs/Cat"}, {"$ref": "#/$defs/Dog"}], "discriminator": {"propertyName": "kind"}})",
       R"({"kind": "dog", "barks": true})", R"({"kind": "dog", "barks": true})"},
      // Fields an alternative or another member of "allOf" declares are kept
      // by the schema beside them.
      {R"({"type": "object", "properties": {"kind": {"type": "string"}},
           "anyOf": [{"properties": {"a": {}}, "required": ["a"]}, {"properties": {"b": {}}, "required": ["b"]}]})",
       R"({"kind": "k", "b": 1})", R"({"kind": "k", "b": 1})"},
      {R"({"type": "object", "properties": {"kind": {"type": "string"}},
           "anyOf": [{"properties": {"a": {}}, "required": ["a"], "additionalProperties": false}]})",
       R"({"kind": "k", "a": 1, "x": 2})", R"({"kind": "k", "a": 1})"},
      {R"({"allOf": [{"properties": {"a": {"type": "integer"}}}, {"properties": {"b": {"type": "integer"}}}]})",
       R"({"a": "1", "b": 2, "c": 3})", R"({"a": 1, "b": 2, "c": 3})"},
  };
  for (const auto& c : cases) EXPECT_EQ(checked_field(c.schema, c.value), json::parse(c.expected)) << c.schema << " " << c.value;
}

// JSON Schema's own verdicts, on what the checks read differently before.
TEST(ToolInputValidation, KeywordsReadAsJsonSchemaReadsThem) {
  struct Accepted {
    const char* schema;
    const char* value;
  } accepted[] = {
      {R"({"enum": [1, 2]})", "1.0"},
      {R"({"const": 0})", "0.0"},
      {R"({"const": {"a": [1]}})", R"({"a": [1.0]})"},
      {R"({"type": "array", "prefixItems": [{"type": "string"}], "items": {"type": "integer"}})", R"(["x", 2, 3])"},
      {R"({"type": "string", "maxLength": 4})", R"("東京都")"},
      {R"({"type": "string", "maxLength": 5})", R"("héllo")"},
      {R"({"type": "array", "maxItems": 1e300})", "[1]"},
      {R"({"type": "object", "required": ["a"]})", R"({"a": 1})"},
      {R"({"type": "integer"})", "1e20"},
      {R"({"type": "number", "multipleOf": 0.01})", "19.99"},
      {R"({"type": "number"})", R"("-1.5e3")"},
  };
  for (const auto& c : accepted) EXPECT_NO_THROW(checked_field(c.schema, c.value)) << c.schema << " " << c.value;

  struct Refused {
    const char* schema;
    const char* value;
    const char* refusal;
  } refused[] = {
      {R"({"type": "object", "required": ["a"]})", "{}", "f.a: Field required"},
      {R"({"type": "object", "additionalProperties": {"type": "integer"}})", R"({"x": "a"})",
       "f.x: Input should be a valid integer"},
      {"false", "1", "f: No value is allowed here"},
      {R"({"type": "array", "items": false})", "[1]", "f.0: No value is allowed here"},
      {R"({"anyOf": [false, {"type": "string"}]})", "1", "f: Input should be a valid string"},
      {R"({"type": "array", "prefixItems": [{"type": "string"}], "items": {"type": "integer"}})", R"(["x", "y"])",
       "f.1: Input should be a valid integer"},
      {R"({"type": "string", "oneOf": [{"minLength": 1}, {"maxLength": 0}]})", "3", "f: Input should be a valid string"},
      {R"({"type": "string", "maxLength": 3, "anyOf": [{"minLength": 1}, {"minLength": 2}]})", R"("aaaaaa")",
       "f: String should have at most 3 characters"},
      {R"({"oneOf": [{"type": "string", "maxLength": 3}, {"type": "string", "pattern": "^a"}]})", R"("abc")",
       "f: Input matches more than one of the schemas under \"oneOf\" (alternatives 0 and 1)"},
      {R"({"type": "string", "minLength": 2})", R"("😀")", "f: String should have at least 2 characters"},
      {R"({"type": "number"})", R"("0x10")", "f: Input should be a valid number"},
      {R"({"type": "number"})", R"("0x1p3")", "f: Input should be a valid number"},
      {R"({"type": "integer"})", R"(" 5")", "f: Input should be a valid integer"},
      {R"({"type": "number"})", R"("inf")", "f: Input should be a valid number"},
      {R"({"type": "array", "uniqueItems": true})", R"([1, {"a": 2}, 1.0])", "f: List should have unique items (items 0 and 2 are equal)"},
      {R"({"not": {"type": "integer"}})", "2", "f: Input should not match the schema under \"not\""},
      {R"({"type": "integer", "multipleOf": 3})", "7", "f: Input should be a multiple of 3"},
      {R"({"type": "object", "maxProperties": 1})", R"({"a": 1, "b": 2})", "f: Object should have at most 1 fields"},
      {R"({"type": "object", "patternProperties": {"^n_": {"type": "integer"}}})", R"({"n_a": "x"})",
       "f.n_a: Input should be a valid integer"},
  };
  for (const auto& c : refused) {
    try {
      checked_field(c.schema, c.value);
      ADD_FAILURE() << c.schema << " " << c.value;
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal) << c.schema << " " << c.value;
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

// An optional field is a union of its type and null: a value reaches the
// one alternative its type allows without a copy, so optional objects nested
// 30 deep around a 1 MB text are checked within the arguments' allowance.
TEST(ToolInputValidation, OptionalFieldsAreNotCopied) {
  json::object schema{{"type", "string"}};
  json::value input(std::string(1'000'000, 'x'));
  for (int i = 0; i < 30; ++i) {
    json::object inner{{"type", "object"}, {"properties", {{"k", std::move(schema)}}}, {"required", {"k"}}};
    schema = json::object{{"anyOf", {std::move(inner), {{"type", "null"}}}}, {"default", nullptr}};
    input = json::object{{"k", std::move(input)}};
  }
  json::object top{{"type", "object"}, {"properties", {{"k", std::move(schema)}}}};
  json::object arguments{{"k", std::move(input)}};
  EXPECT_EQ(validate_tool_input(top, arguments), arguments);
}

TEST(ToolInputValidation, NoSchemaTakesAnyArguments) {
  auto input = json::parse(R"({"anything": [1, 2]})").as_object();
  EXPECT_EQ(validate_tool_input({}, input), input);
}

}  // namespace
}  // namespace tarn_agents::chat
