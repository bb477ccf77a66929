#include "tarn_agents/platform/chat/tool_schema_check.hpp"
#include "tarn_agents/platform/chat/detail/json_schema_reads.hpp"
#include "tarn_agents/platform/chat/detail/schema_pattern.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::chat {

namespace json = boost::json;

namespace {

constexpr std::array<std::string_view, 7> TYPES = {"array", "boolean", "integer", "null", "number", "object", "string"};

// Keywords whose value is one schema, a list of schemas or a map of schemas.
constexpr std::array<std::string_view, 10> SCHEMA_KEYWORDS = {
    "additionalProperties", "additionalItems", "not",           "if",
    "then",                 "else",            "contains",      "propertyNames",
    "unevaluatedProperties", "unevaluatedItems"};
constexpr std::array<std::string_view, 4> SCHEMA_LIST_KEYWORDS = {"allOf", "anyOf", "oneOf", "prefixItems"};
constexpr std::array<std::string_view, 5> SCHEMA_MAP_KEYWORDS = {"properties", "patternProperties", "$defs",
                                                                 "definitions", "dependentSchemas"};
constexpr std::array<std::string_view, 8> COUNT_KEYWORDS = {"minLength",     "maxLength",     "minItems",
                                                            "maxItems",      "minProperties", "maxProperties",
                                                            "minContains",   "maxContains"};
constexpr std::array<std::string_view, 10> TEXT_KEYWORDS = {"title",   "description", "$comment",         "format",
                                                            "$schema", "$id",         "$anchor",          "$dynamicRef",
                                                            "contentEncoding", "contentMediaType"};
constexpr std::array<std::string_view, 4> FLAG_KEYWORDS = {"uniqueItems", "readOnly", "writeOnly", "deprecated"};
// Lower and upper bounds that together admit nothing when the first exceeds the second.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> BOUND_PAIRS = {{{"minimum", "maximum"},
                                                                                       {"minLength", "maxLength"},
                                                                                       {"minItems", "maxItems"},
                                                                                       {"minProperties", "maxProperties"}}};

using json_schema::number_of;
using json_schema::Place;
using json_schema::quoted;

bool is_count(const json::value& v) {
  auto n = number_of(v);
  return n && *n >= 0 && std::floor(*n) == *n;
}

// Whether a JSON Pointer ("/a/b~1c", percent-encoded as a URI fragment)
// points at a value in `root`.
bool pointer_resolves(const json::object& root, std::string_view pointer) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < pointer.size(); ++i) {
    char c = pointer[i];
    if (c == '/') {
      tokens.emplace_back();
    } else if (tokens.empty()) {
      return false;  // a pointer starts with "/"
    } else if (c == '~' && i + 1 < pointer.size() && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
      tokens.back() += pointer[++i] == '0' ? '~' : '/';
    } else if (c == '%' && i + 2 < pointer.size() && std::isxdigit(static_cast<unsigned char>(pointer[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(pointer[i + 2]))) {
      tokens.back() += static_cast<char>(std::stoi(std::string(pointer.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      tokens.back() += c;
    }
  }
  const json::value* at = nullptr;
  const json::object* object = &root;
  for (const auto& token : tokens) {
    if (object) {
      at = object->if_contains(token);
    } else if (at && at->is_array()) {
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      const bool found = ec == std::errc() && end == token.data() + token.size() && index < at->as_array().size();
      at = found ? &at->as_array()[index] : nullptr;
    } else {
      at = nullptr;
    }
    if (!at) return false;
    object = at->if_object();
  }
  return true;
}

class SchemaCheck {
 public:
  SchemaCheck(std::string_view tool_name, const json::object& root, SchemaPatterns& patterns,
              PatternCompileAllowance* allowance)
      : tool_name_(tool_name), root_(root), patterns_(patterns), allowance_(allowance) {}

  void root() {
    const Place top;
    check_schema(root_, top, false, 0);
    const auto* type = root_.if_contains("type");
    if (!type) return;
    bool object = type->is_string() && type->as_string() == "object";
    if (type->is_array()) object = std::find(type->as_array().begin(), type->as_array().end(), "object") != type->as_array().end();
    if (!object) fail(Place(top, "type"), "the arguments are a map, so the top-level type must be \"object\", not " + quoted(*type));
  }

 private:
  [[noreturn]] void fail(const Place& place, const std::string& problem) const {
    throw common::ValueError("Tool '" + common::utf8_cut(tool_name_, 200) + "' has an invalid argument schema: " +
                             place.text() + ": " + problem);
  }

  void check_value(const json::value& schema, const Place& place, bool in_resource, std::size_t depth) {
    if (schema.is_bool()) return;
    if (!schema.is_object()) fail(place, "a schema must be an object or a boolean, not " + quoted(schema));
    if (depth > json_schema::MAX_SCHEMA_DEPTH)
      fail(place, "schemas are nested more than " + std::to_string(json_schema::MAX_SCHEMA_DEPTH) + " deep");
    check_schema(schema.as_object(), place, in_resource, depth);
  }

  void check_schema(const json::object& schema, const Place& place, bool in_resource, std::size_t depth) {
    // "#" references inside a resource with an $id of its own are relative
    // to that resource: they are left unresolved.
    in_resource = in_resource || (depth > 0 && schema.contains("$id"));
    const std::size_t below = depth + 1;
    check_type(schema, place);
    for (auto keyword : SCHEMA_KEYWORDS) {
      if (const auto* sub = schema.if_contains(keyword)) check_value(*sub, Place(place, keyword), in_resource, below);
    }
    for (auto keyword : SCHEMA_LIST_KEYWORDS) {
      if (const auto* list = schema.if_contains(keyword)) check_list(*list, Place(place, keyword), in_resource, below);
    }
    if (const auto* items = schema.if_contains("items")) {
      // One schema, or (before 2020-12) one schema per position.
      const Place items_place(place, "items");
      if (items->is_array()) {
        check_list(*items, items_place, in_resource, below, true);
      } else {
        check_value(*items, items_place, in_resource, below);
      }
    }
    for (auto keyword : SCHEMA_MAP_KEYWORDS) {
      const auto* map = schema.if_contains(keyword);
      if (!map) continue;
      const Place map_place(place, keyword);
      if (!map->is_object()) fail(map_place, "must be a map of schemas, not " + quoted(*map));
      for (const auto& [key, sub] : map->as_object()) {
        const Place key_place(map_place, key);
        if (keyword == "patternProperties") {
          if (auto problem = detail::compile_schema_pattern(key, patterns_, allowance_)) fail(key_place, "the name " + *problem);
        }
        check_value(sub, key_place, in_resource, below);
      }
    }
    check_required(schema, place);
    check_dependencies(schema, place, in_resource, below);
    check_scalars(schema, place);
    if (const auto* ref = schema.if_contains("$ref")) check_ref(*ref, Place(place, "$ref"), in_resource);
  }

  void check_list(const json::value& list, const Place& place, bool in_resource, std::size_t depth,
                  bool may_be_empty = false) {
    if (!list.is_array() || (!may_be_empty && list.as_array().empty()))
      fail(place, std::string(may_be_empty ? "must be a list" : "must be a non-empty list") + " of schemas, not " +
                      quoted(list));
    std::size_t index = 0;
    for (const auto& sub : list.as_array()) check_value(sub, Place(place, index++), in_resource, depth);
  }

  void check_type(const json::object& schema, const Place& place) {
    const auto* type = schema.if_contains("type");
    if (!type) return;
    auto known = [](const json::value& t) {
      return t.is_string() && std::find(TYPES.begin(), TYPES.end(), std::string_view(t.as_string())) != TYPES.end();
    };
    const std::string expected = " (array, boolean, integer, null, number, object or string)";
    if (type->is_array()) {
      if (type->as_array().empty()) fail(Place(place, "type"), "must name at least one type");
      for (const auto& t : type->as_array()) {
        if (!known(t)) fail(Place(place, "type"), quoted(t) + " is not a JSON Schema type" + expected);
      }
      return;
    }
    if (!known(*type)) fail(Place(place, "type"), quoted(*type) + " is not a JSON Schema type" + expected);
  }

  void check_required(const json::object& schema, const Place& place) {
    const auto* required = schema.if_contains("required");
    if (!required) return;
    const Place required_place(place, "required");
    if (!required->is_array()) fail(required_place, "must be a list of field names, not " + quoted(*required));
    for (const auto& name : required->as_array()) {
      if (!name.is_string()) fail(required_place, "must be a list of field names, not " + quoted(*required));
    }
    // A required field that "additionalProperties": false forbids could
    // never be given; any other undeclared one may be.
    const auto* additional = schema.if_contains("additionalProperties");
    if (!additional || additional->is_object() || additional->as_bool() || schema.contains("patternProperties")) return;
    const auto* properties = schema.if_contains("properties");
    for (const auto& name : required->as_array()) {
      if (!properties || !properties->is_object() || !properties->as_object().contains(name.as_string()))
        fail(required_place, "names " + quoted(name) + ", which \"additionalProperties\": false forbids");
    }
  }

  void check_dependencies(const json::object& schema, const Place& place, bool in_resource, std::size_t depth) {
    auto names = [](const json::value& v) {
      return v.is_array() && std::all_of(v.as_array().begin(), v.as_array().end(),
                                         [](const json::value& n) { return n.is_string(); });
    };
    if (const auto* dependent = schema.if_contains("dependentRequired")) {
      const Place dependent_place(place, "dependentRequired");
      if (!dependent->is_object()) fail(dependent_place, "must be a map of field-name lists");
      for (const auto& [key, list] : dependent->as_object()) {
        if (!names(list)) fail(Place(dependent_place, key), "must be a list of field names");
      }
    }
    if (const auto* dependencies = schema.if_contains("dependencies")) {
      const Place dependencies_place(place, "dependencies");
      if (!dependencies->is_object()) fail(dependencies_place, "must be a map of schemas or field-name lists");
      for (const auto& [key, sub] : dependencies->as_object()) {
        if (!names(sub)) check_value(sub, Place(dependencies_place, key), in_resource, depth);
      }
    }
  }

  void check_scalars(const json::object& schema, const Place& place) {
    for (auto keyword : COUNT_KEYWORDS) {
      const auto* v = schema.if_contains(keyword);
      if (v && !is_count(*v)) fail(Place(place, keyword), "must be a whole number of at least 0, not " + quoted(*v));
    }
    for (std::string_view keyword : {"minimum", "maximum"}) {
      const auto* v = schema.if_contains(keyword);
      if (v && !v->is_number()) fail(Place(place, keyword), "must be a number, not " + quoted(*v));
    }
    // A number, or (draft 4) a flag making "minimum" or "maximum" exclusive.
    for (std::string_view keyword : {"exclusiveMinimum", "exclusiveMaximum"}) {
      const auto* v = schema.if_contains(keyword);
      if (v && !v->is_number() && !v->is_bool()) fail(Place(place, keyword), "must be a number, not " + quoted(*v));
    }
    if (const auto* v = schema.if_contains("multipleOf"); v && !(number_of(*v) && *number_of(*v) > 0))
      fail(Place(place, "multipleOf"), "must be a number above 0, not " + quoted(*v));
    for (auto [low, high] : BOUND_PAIRS) {
      const auto* lower = schema.if_contains(low);
      const auto* upper = schema.if_contains(high);
      if (lower && upper && *number_of(*lower) > *number_of(*upper))
        fail(Place(place, low), quoted(*lower) + " is above " + std::string(high) + " " + quoted(*upper) +
                                    ": no value could be given");
    }
    for (auto keyword : TEXT_KEYWORDS) {
      const auto* v = schema.if_contains(keyword);
      if (v && !v->is_string()) fail(Place(place, keyword), "must be a text, not " + quoted(*v));
    }
    for (auto keyword : FLAG_KEYWORDS) {
      const auto* v = schema.if_contains(keyword);
      if (v && !v->is_bool()) fail(Place(place, keyword), "must be true or false, not " + quoted(*v));
    }
    if (const auto* choices = schema.if_contains("enum"); choices && !choices->is_array())
      fail(Place(place, "enum"), "must be a list of values, not " + quoted(*choices));
    if (const auto* pattern = schema.if_contains("pattern")) {
      const Place pattern_place(place, "pattern");
      if (!pattern->is_string()) fail(pattern_place, "must be a text, not " + quoted(*pattern));
      if (auto problem = detail::compile_schema_pattern(pattern->as_string(), patterns_, allowance_))
        fail(pattern_place, quoted(*pattern) + " " + *problem);
    }
  }

  void check_ref(const json::value& ref, const Place& place, bool in_resource) {
    if (!ref.is_string()) fail(place, "must be a text, not " + quoted(ref));
    std::string_view target = ref.as_string();
    // Only references into this schema by JSON Pointer can be followed here.
    if (in_resource || target.empty() || target[0] != '#' || (target.size() > 1 && target[1] != '/')) return;
    if (target.size() > 1 && !pointer_resolves(root_, target.substr(1)))
      fail(place, quoted(ref) + " points at nothing in the schema");
  }

  std::string_view tool_name_;
  const json::object& root_;
  SchemaPatterns& patterns_;
  PatternCompileAllowance* allowance_;
};

}  // namespace

SchemaPatterns check_tool_schema(std::string_view tool_name, const json::object& schema,
                                 PatternCompileAllowance* allowance) {
  SchemaPatterns patterns;
  if (!schema.empty()) SchemaCheck(tool_name, schema, patterns, allowance).root();
  return patterns;
}

}  // namespace tarn_agents::chat
