// The keyword files of the public JSON-Schema-Test-Suite (draft 2020-12,
// json_schema_test_suite/, MIT license beside them) and its optional files
// on ECMA-262 patterns, run as a model's tool call: each case's schema is a
// field's schema and its data the field's value. Every case gets the suite's
// verdict from check_tool_schema and validate_tool_input, and every case it
// accepts reaches the tool as sent, except the few leniencies listed below.
//
// The suite's other keyword files are not copied: the argument check does
// not read their keywords (contains, minContains and maxContains,
// dependentRequired and dependentSchemas, if/then/else, propertyNames,
// unevaluatedItems and unevaluatedProperties, $ref and the other reference
// keywords, format, content*), except minProperties and maxProperties, which
// it reads and tool_input_validation_test checks.

#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/chat/tool_schema_check.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace common = tarn_agents::common;

namespace tarn_agents::chat {
namespace {

namespace json = boost::json;

constexpr std::string_view SUITE_DIR = "tests/tarn_agents/platform/chat/json_schema_test_suite/";

constexpr const char* FILES[] = {
    "additionalProperties.json", "allOf.json",     "anyOf.json",        "boolean_schema.json", "const.json",
    "default.json",              "enum.json",      "exclusiveMaximum.json", "exclusiveMinimum.json", "items.json",
    "maxItems.json",             "maxLength.json", "maximum.json",      "minItems.json",       "minLength.json",
    "minimum.json",              "multipleOf.json", "not.json",         "oneOf.json",          "pattern.json",
    "prefixItems.json",          "properties.json", "required.json",    "type.json",           "uniqueItems.json",
    // The suite's optional files on "pattern": ECMA-262 with Unicode semantics.
    "ecmascript-regex.json",     "non-bmp-regex.json",
};

// A group whose schema uses one of these keywords is not run: the argument
// check does not read it, so the suite's verdict depends on what it ignores.
struct Unread {
  std::string_view keyword;
  std::string_view why;
};
constexpr Unread UNREAD[] = {
    {"$ref", "references are not followed; the keywords beside one still apply"},
    {"propertyNames", "not read: a tool's field names come from its schema"},
    {"dependentSchemas", "not read"},
    {"unevaluatedProperties", "not read: needs the annotations of every applied schema"},
};

// The leniencies: cases the tool takes although the suite refuses them, or
// passes on changed, on purpose. Every other case the suite accepts reaches
// the tool exactly as sent. One is read by rule rather than listed, as it
// meets every case of a forbidden field (FORBIDDEN, only_forbidden_dropped).
constexpr std::string_view NUMERIC_TEXT = "decimal text is read as a number: models often quote numbers";
constexpr std::string_view WHOLE_NUMBER = "a whole number is passed on as an integer where the schema asks for one";
constexpr std::string_view UNDECLARED =
    "a field the schema does not declare is dropped: the tool receives the fields it declares";
constexpr std::string_view FORBIDDEN =
    "a field \"additionalProperties\": false forbids is dropped, not refused: schemas written for strict tool "
    "calling forbid extra fields everywhere, and a stray one costs the tool nothing";
constexpr std::string_view DEFAULT = "a missing field with a default receives it";

struct Leniency {
  std::string_view file;
  std::string_view group;
  std::string_view test;
  std::string_view passed_on;  // what the tool receives, as JSON
  std::string_view why;
};
constexpr Leniency LENIENCIES[] = {
    {"additionalProperties.json", "additionalProperties are allowed by default", "additional properties are allowed",
     R"({"foo": 1, "bar": 2})", UNDECLARED},
    {"default.json", "invalid type for default", "still valid when the invalid default is used", R"({"foo": []})",
     DEFAULT},
    {"default.json", "invalid string value for default", "still valid when the invalid default is used",
     R"({"bar": "bad"})", DEFAULT},
    {"default.json", "the default keyword does not do anything if the property is missing",
     "missing properties are not filled in with the default", R"({"alpha": 5})", DEFAULT},
    {"items.json", "nested items", "nested array with invalid type", "[[[[1.0]], [[2], [3]]], [[[4], [5], [6]]]]",
     NUMERIC_TEXT},
    {"not.json", "forbidden property", "property absent", "{}", UNDECLARED},
    {"properties.json", "object properties validation", "doesn't invalidate other properties", "{}", UNDECLARED},
    {"properties.json", "properties with escaped characters", "object with strings is invalid",
     R"({"foo\nbar": 1.0, "foo\"bar": 1.0, "foo\\bar": 1.0, "foo\rbar": 1.0, "foo\tbar": 1.0, "foo\fbar": 1.0})",
     NUMERIC_TEXT},
    {"type.json", "integer type matches integers", "a float with zero fractional part is an integer", "1", WHOLE_NUMBER},
    {"type.json", "integer type matches integers", "a string is still not an integer, even if it looks like one", "1",
     NUMERIC_TEXT},
    {"type.json", "number type matches numbers", "a string is still not a number, even if it looks like one", "1.0",
     NUMERIC_TEXT},
};

// Whether the tool received the data less fields its schema's
// "additionalProperties": false forbids.
bool only_forbidden_dropped(const json::value& schema, const json::value& data, const json::value& passed_on) {
  if (!schema.is_object() || !data.is_object() || !passed_on.is_object()) return false;
  const auto* additional = schema.get_object().if_contains("additionalProperties");
  if (!additional || !additional->is_bool() || additional->get_bool()) return false;
  const auto& sent = data.get_object();
  const auto& received = passed_on.get_object();
  if (received.size() >= sent.size()) return false;
  for (const auto& [key, value] : received) {
    const auto* given = sent.if_contains(key);
    if (!given || *given != value) return false;
  }
  return true;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The first keyword of UNREAD the schema uses anywhere, or nothing.
const Unread* unread_keyword(const json::value& schema) {
  if (schema.is_array()) {
    for (const auto& item : schema.get_array()) {
      if (const auto* found = unread_keyword(item)) return found;
    }
    return nullptr;
  }
  if (!schema.is_object()) return nullptr;
  for (const auto& [key, value] : schema.get_object()) {
    for (const auto& unread : UNREAD) {
      if (key == unread.keyword) return &unread;
    }
    if (key == "enum" || key == "const" || key == "default") continue;  // values, not schemas
    if (const auto* found = unread_keyword(value)) return found;
  }
  return nullptr;
}

// The verdict of a tool call whose one field "v" has the case's schema;
// `passed_on`, what the tool would receive as "v".
bool accepted(const json::value& schema, const json::value& data, std::string& refusal, json::value& passed_on) {
  json::object tool_schema{{"type", "object"}, {"properties", {{"v", schema}}}, {"required", {"v"}}};
  try {
    check_tool_schema("suite", tool_schema);
  } catch (const common::ValueError& e) {
    refusal = std::string("schema refused: ") + e.what();
    return false;
  }
  try {
    passed_on = validate_tool_input(tool_schema, {{"v", data}}).at("v");
    return true;
  } catch (const common::ValidationError& e) {
    refusal = e.what();
    return false;
  }
}

TEST(JsonSchemaSuite, EveryCaseGetsTheSuitesVerdict) {
  std::size_t run = 0;
  std::size_t skipped = 0;
  std::size_t forbidden_dropped = 0;  // FORBIDDEN
  std::vector<bool> leniency_met(std::size(LENIENCIES), false);
  for (const char* file : FILES) {
    const std::string text = read_text(std::string(SUITE_DIR) + file);
    ASSERT_FALSE(text.empty()) << file;
    const json::value groups = json::parse(text);
    for (const auto& group_value : groups.as_array()) {
      const auto& group = group_value.as_object();
      const std::string_view group_name = group.at("description").as_string();
      const auto& schema = group.at("schema");
      const auto& tests = group.at("tests").as_array();
      if (const Unread* unread = unread_keyword(schema)) {
        // The tool is still made (a reference points into the suite's
        // document, which is no longer the root once wrapped).
        if (unread->keyword != "$ref") {
          const json::object tool_schema{{"type", "object"}, {"properties", {{"v", schema}}}};
          EXPECT_NO_THROW(check_tool_schema("suite", tool_schema)) << file << " / " << group_name;
        }
        skipped += tests.size();
        continue;
      }
      for (const auto& test_value : tests) {
        const auto& test = test_value.as_object();
        const std::string_view test_name = test.at("description").as_string();
        const Leniency* leniency = nullptr;
        for (std::size_t i = 0; i < std::size(LENIENCIES); ++i) {
          const auto& l = LENIENCIES[i];
          if (l.file == file && l.group == group_name && l.test == test_name) {
            leniency = &l;
            leniency_met[i] = true;
          }
        }
        const json::value& data = test.at("data");
        std::string refusal;
        json::value passed_on;
        const bool verdict = accepted(schema, data, refusal, passed_on);
        const std::string where = std::string(file) + " / " + std::string(group_name) + " / " +
                                  std::string(test_name) + "\n  schema: " + json::serialize(schema) +
                                  "\n  data: " + json::serialize(data) + "\n  " + refusal;
        if (leniency) {
          EXPECT_TRUE(verdict) << where;
          if (verdict) {
            EXPECT_EQ(passed_on, json::parse(leniency->passed_on)) << where << "\n  " << leniency->why;
          }
        } else if (verdict && !test.at("valid").as_bool() && only_forbidden_dropped(schema, data, passed_on)) {
          ++forbidden_dropped;
        } else {
          EXPECT_EQ(verdict, test.at("valid").as_bool()) << where;
          if (verdict) {
            EXPECT_EQ(passed_on, data) << where;
          }
        }
        ++run;
      }
    }
  }
  for (std::size_t i = 0; i < std::size(LENIENCIES); ++i)
    EXPECT_TRUE(leniency_met[i]) << "no such case: " << LENIENCIES[i].file << " / " << LENIENCIES[i].test;
  std::cout << run << " cases run (" << forbidden_dropped << " taken without a field that additionalProperties "
            << "forbids: " << FORBIDDEN << "), " << skipped << " skipped for keywords not read\n";
  EXPECT_GT(run, 600u);
  EXPECT_GT(forbidden_dropped, 0u);
}

}  // namespace
}  // namespace tarn_agents::chat
