/*
 * Checks which argument schemas a tool may be made with, and how a refusal is worded. Short
 * schemas, written as JSON text, go through refusal_of, which builds a tool and hands back either
 * the error text or "accepted", so that one string comparison covers both outcomes. Modern regular
 * expressions go one step further: the same schema is then given to validate_tool_input with one
 * matching and one failing argument. Very deep schemas are built in memory and handed straight to
 * check_tool_schema, to pin the nesting bound and the size of its error message.
 */
#include "tarn_agents/platform/chat/tool_schema_check.hpp"

#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

namespace common = tarn_agents::common;

namespace tarn_agents::chat {
namespace {

namespace json = boost::json;

// A handler with the signature from_function is given here. refusal_of only builds the tool and
// drops it without invoking it, so the value returned plays no part in the results.
aio::awaitable<ToolOutput> nothing(json::object, const RunConfig&) { co_return "done"; }

// Turns the outcome of making a tool into a string. Only ValueError is caught: text that is not
// JSON makes json::parse throw another type, which escapes and fails the calling test instead of
// passing for a refusal. The tool name "lookup" is part of the texts expected below, so the two
// must change together.
std::string refusal_of(const char* schema) {
  try {
    StructuredTool::from_function("lookup", "Looks a thing up.", json::parse(schema).as_object(), nothing);
  } catch (const common::ValueError& e) {
    // Copied into the returned string while the exception object is still alive; the pointer from
    // what() would not outlive this block.
    return e.what();
  }
  // Cannot be confused with an expected refusal, since those begin with "Tool 'lookup' has".
  return "accepted";
}

// Each message starts with the path to the keyword at fault, joined by dots, with list positions
// counted from zero: properties.a.anyOf.1.type is the type of the second alternative of field a.
// Offending values are quoted as compact JSON, so ["a", "b"] in a schema comes back as ["a","b"].
// The rule that the type must be "object" holds for the top level only; fields may have any of the
// seven types.
TEST(ToolSchemaCheck, RefusesAMalformedKeywordNamingTheToolAndTheKeyword) {
  // Each row breaks one rule, so the expected text does not depend on the order in which keywords
  // are checked. A new row should do the same.
  struct Case {
    const char* schema;
    const char* refusal;  // after "Tool 'lookup' has an invalid argument schema: "
  } cases[] = {
      {R"({"type": "objekt"})",
       R"(type: "objekt" is not a JSON Schema type (array, boolean, integer, null, number, object or string))"},
      {R"({"type": "object", "properties": {"a": {"type": "float"}}})",
       R"(properties.a.type: "float" is not a JSON Schema type (array, boolean, integer, null, number, object or string))"},
      {R"({"type": "object", "properties": {"a": {"type": ["string", 5]}}})",
       "properties.a.type: 5 is not a JSON Schema type (array, boolean, integer, null, number, object or string)"},
      {R"({"type": "object", "properties": {"a": {"type": []}}})", "properties.a.type: must name at least one type"},
      {R"({"type": "string"})",
       R"(type: the arguments are a map, so the top-level type must be "object", not "string")"},
      {R"({"type": "object", "properties": ["a", "b"]})", R"(properties: must be a map of schemas, not ["a","b"])"},
      {R"({"type": "object", "properties": {"a": "number"}})",
       R"(properties.a: a schema must be an object or a boolean, not "number")"},
      {R"({"type": "object", "properties": {"a": {"type": "number"}}, "required": ["a", "b"], "additionalProperties": false})",
       R"(required: names "b", which "additionalProperties": false forbids)"},
      {R"({"type": "object", "properties": {"a": {"type": "number"}}, "required": "a"})",
       R"(required: must be a list of field names, not "a")"},
      {R"({"type": "object", "properties": {"a": {"type": "number", "required": true}}})",
       "properties.a.required: must be a list of field names, not true"},
      {R"({"type": "object", "properties": {"o": {"type": "object", "required": ["y"], "additionalProperties": false}}})",
       R"(properties.o.required: names "y", which "additionalProperties": false forbids)"},
      {R"({"type": "object", "properties": {"a": {"anyOf": {"type": "number"}}}})",
       R"(properties.a.anyOf: must be a non-empty list of schemas, not {"type":"number"})"},
      {R"({"type": "object", "properties": {"a": {"oneOf": []}}})",
       "properties.a.oneOf: must be a non-empty list of schemas, not []"},
      {R"({"type": "object", "properties": {"a": {"anyOf": [{"type": "number"}, {"type": "nul"}]}}})",
       R"(properties.a.anyOf.1.type: "nul" is not a JSON Schema type (array, boolean, integer, null, number, object or string))"},
      {R"({"type": "object", "properties": {"a": {"type": "array", "items": "string"}}})",
       R"(properties.a.items: a schema must be an object or a boolean, not "string")"},
      {R"({"type": "object", "properties": {"a": {"type": "array", "items": {"type": "strin"}}}})",
       R"(properties.a.items.type: "strin" is not a JSON Schema type (array, boolean, integer, null, number, object or string))"},
      {R"({"type": "object", "properties": {"a": {"type": "string", "enum": "x"}}})",
       R"(properties.a.enum: must be a list of values, not "x")"},
      {R"({"type": "object", "properties": {"a": {"type": "string", "pattern": "[0-9"}}})",
       R"(properties.a.pattern: "[0-9" is not a regular expression)"},
      {R"({"type": "object", "properties": {"o": {"type": "object", "properties": {"a": {"pattern": "("}}}}})",
       R"(properties.o.properties.a.pattern: "(" is not a regular expression)"},
      {R"({"type": "object", "properties": {"a": {"type": "string", "pattern": 5}}})",
       "properties.a.pattern: must be a text, not 5"},
      {R"({"type": "object", "properties": {"a": {"type": "string", "maxLength": -1}}})",
       "properties.a.maxLength: must be a whole number of at least 0, not -1"},
      {R"({"type": "object", "properties": {"a": {"type": "array", "minItems": "2"}}})",
       R"(properties.a.minItems: must be a whole number of at least 0, not "2")"},
      {R"({"type": "object", "properties": {"a": {"type": "integer", "minimum": "1"}}})",
       R"(properties.a.minimum: must be a number, not "1")"},
      {R"({"type": "object", "properties": {"a": {"type": "integer", "minimum": 10, "maximum": 1}}})",
       "properties.a.minimum: 10 is above maximum 1: no value could be given"},
      {R"({"type": "object", "properties": {"a": {"type": "number", "multipleOf": 0}}})",
       "properties.a.multipleOf: must be a number above 0, not 0"},
      {R"({"type": "object", "properties": {"a": {"type": "string", "description": ["x"]}}})",
       R"(properties.a.description: must be a text, not ["x"])"},
      {R"({"type": "object", "properties": {"a": {"type": "array", "uniqueItems": "yes"}}})",
       R"(properties.a.uniqueItems: must be true or false, not "yes")"},
      {R"({"type": "object", "properties": {"a": {"$ref": "#/$defs/Missing"}}, "$defs": {"Unit": {"type": "string"}}})",
       R"(properties.a.$ref: "#/$defs/Missing" points at nothing in the schema)"},
      {R"({"type": "object", "properties": {"a": {"$ref": 5}}})", "properties.a.$ref: must be a text, not 5"},
      {R"({"type": "object", "$defs": {"Unit": {"type": "text"}}})",
       R"($defs.Unit.type: "text" is not a JSON Schema type (array, boolean, integer, null, number, object or string))"},
      {R"({"type": "object", "patternProperties": {"(x": {}}})",
       "patternProperties.(x: the name is not a regular expression"},
      {R"({"type": "object", "additionalProperties": {"type": "numbr"}})",
       R"(additionalProperties.type: "numbr" is not a JSON Schema type (array, boolean, integer, null, number, object or string))"},
      {R"({"type": "object", "dependentRequired": {"a": "b"}})", "dependentRequired.a: must be a list of field names"},
  };
  // The whole message is compared, prefix included, so a change of wording in the check has to be
  // made here too. EXPECT_EQ lets the loop go on after a mismatch, and the schema streamed behind
  // it tells which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(c.schema), std::string("Tool 'lookup' has an invalid argument schema: ") + c.refusal)
        << c.schema;
  }
}

// The counterpart of the refusals: schemas that must keep working, from several drafts and
// sources. Some differ from a refused one in a single point. A required "b" missing from
// "properties" is accepted here when "additionalProperties" is absent or a schema, and refused
// above when it is false. Likewise an unresolved "$ref" passes here because its field carries an
// "$id" of its own.
TEST(ToolSchemaCheck, AcceptsTheSchemasToolsAreMadeWith) {
  // The longer raw string delimiter is needed: one description ends in a parenthesis directly
  // followed by a quote, which would close a plain R"( literal in the middle of the schema.
  const char* schemas[] = {
      // An empty schema takes any arguments; a map without a type is a map.
      "{}",
      R"json({"properties": {"city": {"type": "string"}}, "required": ["city"]})json",
      // The example tools' schemas (chart, stock news, table generator).
      R"json({"properties": {
            "data_source": {"description": "Data to visualize (can be a reference like $tool_output.xyz)",
                            "title": "Data Source"},
            "chart_type": {"default": "bar", "description": "Type of chart to generate (bar or line).",
                           "pattern": "^(bar|line)$", "title": "Chart Type", "type": "string"},
            "title": {"default": "Chart", "description": "Title for the visualization", "title": "Title",
                      "type": "string"}},
          "required": ["data_source"], "title": "ChartInput", "type": "object"})json",
      R"json({"description": "Input for the stock news tool.",
          "properties": {"symbol": {"description": "The stock symbol.", "title": "Symbol", "type": "string"},
                         "days": {"default": 7, "description": "Number of days of news to retrieve.",
                                  "title": "Days", "type": "integer"}},
          "required": ["symbol"], "title": "StockNewsInput", "type": "object"})json",
      R"json({"properties": {
            "rows": {"default": 5, "maximum": 100, "minimum": 1, "title": "Rows", "type": "integer"},
            "columns": {"default": ["Name", "Age", "City"], "items": {"type": "string"}, "type": "array"}},
          "title": "TableGeneratorInput", "type": "object"})json",
      // A validated record's schema: nested records under $defs, optional
      // fields as anyOf with null.
      R"json({"$defs": {"Unit": {"enum": ["celsius", "fahrenheit"], "title": "Unit", "type": "string"},
                    "Place": {"properties": {"city": {"type": "string"}}, "required": ["city"], "type": "object"}},
          "properties": {"place": {"$ref": "#/$defs/Place"},
                         "unit": {"anyOf": [{"$ref": "#/$defs/Unit"}, {"type": "null"}], "default": null}},
          "required": ["place"], "title": "ForecastInput", "type": "object"})json",
      // What MCP servers publish (draft-07 from zod, with "$schema").
      R"json({"type": "object", "properties": {"message": {"type": "string", "description": "Message to echo"},
                                           "count": {"type": "integer", "exclusiveMinimum": 0, "maximum": 10}},
          "required": ["message"], "additionalProperties": false,
          "$schema": "http://json-schema.org/draft-07/schema#"})json",
      // 2020-12 keywords.
      R"json({"type": "object",
          "properties": {"point": {"type": "array", "prefixItems": [{"type": "number"}, {"type": "number"}],
                                   "items": false, "minItems": 2},
                         "kind": {"const": "circle"}, "radius": {"type": "number", "exclusiveMinimum": 0},
                         "tags": {"type": "array", "items": {"type": "string"}, "uniqueItems": true,
                                  "contains": {"const": "main"}, "minContains": 1}},
          "dependentRequired": {"radius": ["kind"]},
          "dependentSchemas": {"kind": {"required": ["radius"]}},
          "if": {"properties": {"kind": {"const": "circle"}}}, "then": {"required": ["radius"]}, "else": true,
          "unevaluatedProperties": false, "$comment": "a shape"})json",
      // Draft 4: exclusive bounds as flags, positional items, definitions.
      R"json({"type": "object", "definitions": {"n": {"type": "number", "minimum": 0, "exclusiveMinimum": true}},
          "properties": {"pair": {"type": "array", "items": [{"$ref": "#/definitions/n"}, {"type": "string"}],
                                  "additionalItems": false}}})json",
      // A required field that undeclared fields may carry (JSON Schema lets
      // "required" name fields "properties" does not list); a reference into
      // a resource of its own; keywords this check does not know.
      R"json({"type": "object", "properties": {"a": {}}, "required": ["b"], "additionalProperties": {"type": "string"}})json",
      R"json({"type": "object", "properties": {"a": {}}, "required": ["b"]})json",
      R"json({"type": "object", "required": ["b"]})json",
      R"json({"type": "object", "properties": {"a": {"$id": "https://example.com/a", "$ref": "#/$defs/x"}}})json",
      R"json({"type": "object", "properties": {"a": {"type": "string", "nullable": true, "x-order": 1,
                                                 "propertyOrdering": ["b"], "examples": ["x"]}}})json",
      R"json({"type": ["object", "null"], "properties": {"a": {"type": ["string", "null"], "pattern": "^[a-z]+$"}},
          "patternProperties": {"^x-": {"type": "string"}}, "required": ["a", "x-extra"]})json",
  };
  // Comparing with "accepted" rather than testing a flag makes a failure print the refusal itself
  // next to the schema.
  for (const char* schema : schemas) EXPECT_EQ(refusal_of(schema), "accepted") << schema;
}

// Patterns as the schemas of typed models write them (ECMA-262 with Unicode
// property escapes, named groups, lookbehind), which std::regex's grammar
// lacks: the tool is made, and its arguments are checked against them.
TEST(ToolSchemaCheck, AcceptsModernPatternsAndArgumentsAreCheckedAgainstThem) {
  // The pairs are chosen so that a pattern that is merely tolerated but not applied would fail. In
  // the last row "cab" has a b right after an a, while the b of "cb" follows a c. The second row
  // also shows that a pattern is searched for, not matched against the whole text: \p{Lu} finds
  // the C inside "a Capital". Only patterns with ^ and $ bind the full value.
  struct Case {
    const char* pattern;
    const char* matching;
    const char* not_matching;
  } cases[] = {
      {R"(^\p{L}+$)", "Zürich", "Zürich 8001"},
      {R"(\p{Lu})", "a Capital", "all lower case"},
      {R"(^(?<year>\d{4})-(?<month>\d{2})$)", "2024-05", "05-2024"},
      {R"((?<=a)b)", "cab", "cb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    json::object field{{"type", "string"}, {"pattern", c.pattern}};
    // Boost.JSON reads nested braces by their shape: a list of pairs that each start with a string
    // becomes an object, so "properties" maps a to its schema, while {"a"} becomes a list of one,
    // as "required" needs.
    json::object schema{{"type", "object"}, {"properties", {{"a", field}}}, {"required", {"a"}}};
    // Serialized because refusal_of takes JSON text. This also sends the pattern through escaping
    // and parsing, so backslashes and the non-ASCII syntax reach the check as they would from a
    // real document.
    EXPECT_EQ(refusal_of(json::serialize(schema).c_str()), "accepted");
    // Validation returns the arguments, and a matching text must come back unchanged.
    EXPECT_EQ(validate_tool_input(schema, {{"a", c.matching}}).at("a"), json::value(c.matching));
    try {
      validate_tool_input(schema, {{"a", c.not_matching}});
      // Reached only if the call above did not throw; without it, an accepted argument would pass
      // the test silently.
      ADD_FAILURE() << c.not_matching << " was accepted";
    } catch (const common::ValidationError& e) {
      // Searches for the part that quotes the pattern instead of comparing everything, so whatever
      // stands around it in the message is left open.
      EXPECT_NE(std::string(e.what()).find(std::string("String should match pattern '") + c.pattern + "'"),
                std::string::npos)
          << e.what();
    }
  }
}

// A schema nested past the bound is refused, naming the tool and where,
// after a walk that costs what the schema's bytes cost: the place text is
// made only for the error, and cut.
TEST(ToolSchemaCheck, DeepAndLongKeyedSchemasAreRefusedAtTheDepthBound) {
  struct Case {
    // Number of wrappers put around the innermost string schema, far above the bound of 128 in
    // each row.
    int levels;
    // Length of the property name used at each level. It matters only for "properties"; "items"
    // and "anyOf" add no names. In the first row 480 levels of 8,000 bytes give 3,840,000 bytes of
    // keys, so a walk that built the full path at each level would copy far more than the schema
    // holds.
    std::size_t key_size;
    const char* keyword;
  } cases[] = {
      {480, 8'000, "properties"},  // a 3.8 MB tools/list
      {100'000, 1, "properties"},
      {2'000, 1, "items"},
      {2'000, 1, "anyOf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " " + c.keyword);
    const std::string key(c.key_size, 'k');
    // Held in a block that is dropped whole: freeing 100,000 levels one by
    // one would recurse as deep.
    json::monotonic_resource block;
    // Refers to the block without owning it, so the block has to be declared first and outlive the
    // values made from it. Passing the address as a monotonic_resource matters as well: Boost.JSON
    // sees from that type that freeing is trivial and skips the walk through the children on
    // destruction.
    const json::storage_ptr storage(&block);
    json::object schema({{"type", "string"}}, storage);
    for (int i = 0; i < c.levels; ++i) {
      // Built from the inside out, one wrapper a pass. Each container must be given the same
      // storage, since Boost.JSON moves a value in constant time only between equal storages and
      // copies it otherwise. With a container on the default heap, a pass would copy all levels
      // made so far, recursively.
      json::object outer({{"type", "object"}}, storage);
      if (std::string_view(c.keyword) == "properties") {
        json::object properties(storage);
        properties[key] = std::move(schema);
        outer["properties"] = std::move(properties);
      } else if (std::string_view(c.keyword) == "items") {
        outer["items"] = std::move(schema);
      } else {
        // "anyOf" has to be a non-empty list, so the level below becomes its single alternative.
        json::array alternatives(storage);
        alternatives.push_back(std::move(schema));
        outer["anyOf"] = std::move(alternatives);
      }
      // The wrapper becomes the inner schema of the next pass; after the last one it is the root
      // that is checked.
      schema = std::move(outer);
    }
    try {
      // Called directly instead of through refusal_of, because json::parse by default stops at 32
      // levels and would throw before the check saw the schema.
      check_tool_schema("deep", schema);
      ADD_FAILURE() << "accepted";
    } catch (const common::ValueError& e) {
      const std::string text = e.what();
      // Only the head and the tail of the message are fixed. The place in between may be cut, and
      // where it is cut is not tested.
      EXPECT_TRUE(text.starts_with("Tool 'deep' has an invalid argument schema: ")) << text;
      EXPECT_TRUE(text.ends_with(": schemas are nested more than 128 deep")) << text;
      // A single uncut key of the first row, 8,000 bytes, would already break this limit, so the
      // place text has to be shortened within a name as well as between names.
      EXPECT_LT(text.size(), 2'000u) << text;
    }
  }
  // At the bound the schema is taken; one more level is refused.
  json::object schema{{"type", "string"}};
  // With 127 arrays around the string, and the root object around those, the string sits 128
  // schemas below the root. The new object is complete before it is assigned, so moving schema
  // into its own replacement is sound. The default heap will do here, as freeing this few levels
  // recurses only a little.
  for (int i = 0; i < 127; ++i) schema = json::object{{"type", "array"}, {"items", std::move(schema)}};
  // The schema is copied into the root, not moved, because the next step wraps it once more.
  EXPECT_NO_THROW(check_tool_schema("deep", json::object{{"type", "object"}, {"properties", {{"a", schema}}}}));
  // The string is now 129 below the root, one past the bound.
  schema = json::object{{"type", "array"}, {"items", std::move(schema)}};
  EXPECT_THROW(check_tool_schema("deep", json::object{{"type", "object"}, {"properties", {{"a", schema}}}}),
               common::ValueError);
}

}  // namespace
}  // namespace tarn_agents::chat
