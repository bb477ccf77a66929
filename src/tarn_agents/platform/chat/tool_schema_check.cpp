#include "tarn_agents/platform/chat/tool_schema_check.hpp"
#include "tarn_agents/platform/chat/detail/json_schema_reads.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <regex>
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

using json_schema::join_path;
using json_schema::number_of;

bool is_count(const json::value& v) {
  auto n = number_of(v);
  return n && *n >= 0 && std::floor(*n) == *n;
}

bool compiles(std::string_view pattern) {
  try {
    std::regex expression(std::string(pattern), std::regex::ECMAScript);
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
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
  SchemaCheck(std::string_view tool_name, const json::object& root) : tool_name_(tool_name), root_(root) {}

  void root() {
    check_schema(root_, "", false);
    const auto* type = root_.if_contains("type");
    if (!type) return;
    bool object = type->is_string() && type->as_string() == "object";
    if (type->is_array()) object = std::find(type->as_array().begin(), type->as_array().end(), "object") != type->as_array().end();
    if (!object) fail("type", "the arguments are a map, so the top-level type must be \"object\", not " + json::serialize(*type));
  }

 private:
  [[noreturn]] void fail(const std::string& path, const std::string& problem) const {
    throw common::ValueError("Tool '" + std::string(tool_name_) + "' has an invalid argument schema: " + path + ": " +
                             problem);
  }

  void check_value(const json::value& schema, const std::string& path, bool in_resource) {
    if (schema.is_bool()) return;
    if (!schema.is_object()) fail(path, "a schema must be an object or a boolean, not " + json::serialize(schema));
    check_schema(schema.as_object(), path, in_resource);
  }

  void check_schema(const json::object& schema, const std::string& path, bool in_resource) {
    // "#" references inside a resource with an $id of its own are relative
    // to that resource: they are left unresolved.
    in_resource = in_resource || (!path.empty() && schema.contains("$id"));
    check_type(schema, path);
    for (auto keyword : SCHEMA_KEYWORDS) {
      if (const auto* sub = schema.if_contains(keyword)) check_value(*sub, join_path(path, keyword), in_resource);
    }
    for (auto keyword : SCHEMA_LIST_KEYWORDS) {
      if (const auto* list = schema.if_contains(keyword)) check_list(*list, join_path(path, keyword), in_resource);
    }
    if (const auto* items = schema.if_contains("items")) {
      // One schema, or (before 2020-12) one schema per position.
      if (items->is_array()) {
        check_list(*items, join_path(path, "items"), in_resource, true);
      } else {
        check_value(*items, join_path(path, "items"), in_resource);
      }
    }
    for (auto keyword : SCHEMA_MAP_KEYWORDS) {
      const auto* map = schema.if_contains(keyword);
      if (!map) continue;
      auto map_path = join_path(path, keyword);
      if (!map->is_object()) fail(map_path, "must be a map of schemas, not " + json::serialize(*map));
      for (const auto& [key, sub] : map->as_object()) {
        auto key_path = join_path(map_path, key);
        if (keyword == "patternProperties" && !compiles(key)) fail(key_path, "the name is not a regular expression");
        check_value(sub, key_path, in_resource);
      }
    }
    check_required(schema, path);
    check_dependencies(schema, path, in_resource);
    check_scalars(schema, path);
    if (const auto* ref = schema.if_contains("$ref")) check_ref(*ref, join_path(path, "$ref"), in_resource);
  }

  void check_list(const json::value& list, const std::string& path, bool in_resource, bool may_be_empty = false) {
    if (!list.is_array() || (!may_be_empty && list.as_array().empty()))
      fail(path, std::string(may_be_empty ? "must be a list" : "must be a non-empty list") + " of schemas, not " +
                     json::serialize(list));
    std::size_t index = 0;
    for (const auto& sub : list.as_array()) check_value(sub, join_path(path, std::to_string(index++)), in_resource);
  }

  void check_type(const json::object& schema, const std::string& path) {
    const auto* type = schema.if_contains("type");
    if (!type) return;
    auto type_path = join_path(path, "type");
    auto known = [](const json::value& t) {
      return t.is_string() && std::find(TYPES.begin(), TYPES.end(), std::string_view(t.as_string())) != TYPES.end();
    };
    const std::string expected = " (array, boolean, integer, null, number, object or string)";
    if (type->is_array()) {
      if (type->as_array().empty()) fail(type_path, "must name at least one type");
      for (const auto& t : type->as_array()) {
        if (!known(t)) fail(type_path, json::serialize(t) + " is not a JSON Schema type" + expected);
      }
      return;
    }
    if (!known(*type)) fail(type_path, json::serialize(*type) + " is not a JSON Schema type" + expected);
  }

  void check_required(const json::object& schema, const std::string& path) {
    const auto* required = schema.if_contains("required");
    if (!required) return;
    auto required_path = join_path(path, "required");
    if (!required->is_array()) fail(required_path, "must be a list of field names, not " + json::serialize(*required));
    for (const auto& name : required->as_array()) {
      if (!name.is_string()) fail(required_path, "must be a list of field names, not " + json::serialize(*required));
    }
    // A required field must be declared, unless the schema lets undeclared
    // fields through (the arguments keep only the declared ones otherwise).
    const auto* properties = schema.if_contains("properties");
    if (!properties || !properties->is_object() || schema.contains("patternProperties")) return;
    const auto* additional = schema.if_contains("additionalProperties");
    if (additional && (additional->is_object() || (additional->is_bool() && additional->as_bool()))) return;
    for (const auto& name : required->as_array()) {
      if (!properties->as_object().contains(name.as_string()))
        fail(required_path, "names \"" + std::string(name.as_string()) + "\", which \"properties\" does not declare");
    }
  }

  void check_dependencies(const json::object& schema, const std::string& path, bool in_resource) {
    auto names = [](const json::value& v) {
      return v.is_array() && std::all_of(v.as_array().begin(), v.as_array().end(),
                                         [](const json::value& n) { return n.is_string(); });
    };
    if (const auto* dependent = schema.if_contains("dependentRequired")) {
      auto dependent_path = join_path(path, "dependentRequired");
      if (!dependent->is_object()) fail(dependent_path, "must be a map of field-name lists");
      for (const auto& [key, list] : dependent->as_object()) {
        if (!names(list)) fail(join_path(dependent_path, key), "must be a list of field names");
      }
    }
    if (const auto* dependencies = schema.if_contains("dependencies")) {
      auto dependencies_path = join_path(path, "dependencies");
      if (!dependencies->is_object()) fail(dependencies_path, "must be a map of schemas or field-name lists");
      for (const auto& [key, sub] : dependencies->as_object()) {
        if (!names(sub)) check_value(sub, join_path(dependencies_path, key), in_resource);
      }
    }
  }

  void check_scalars(const json::object& schema, const std::string& path) {
    for (auto keyword : COUNT_KEYWORDS) {
      const auto* v = schema.if_contains(keyword);
      if (v && !is_count(*v)) fail(join_path(path, keyword), "must be a whole number of at least 0, not " + json::serialize(*v));
    }
    for (std::string_view keyword : {"minimum", "maximum"}) {
      const auto* v = schema.if_contains(keyword);
      if (v && !v->is_number()) fail(join_path(path, keyword), "must be a number, not " + json::serialize(*v));
    }
    // A number, or (draft 4) a flag making "minimum" or "maximum" exclusive.
    for (std::string_view keyword : {"exclusiveMinimum", "exclusiveMaximum"}) {
      const auto* v = schema.if_contains(keyword);
      if (v && !v->is_number() && !v->is_bool())
        fail(join_path(path, keyword), "must be a number, not " + json::serialize(*v));
    }
    if (const auto* v = schema.if_contains("multipleOf"); v && !(number_of(*v) && *number_of(*v) > 0))
      fail(join_path(path, "multipleOf"), "must be a number above 0, not " + json::serialize(*v));
    for (auto [low, high] : BOUND_PAIRS) {
      const auto* lower = schema.if_contains(low);
      const auto* upper = schema.if_contains(high);
      if (lower && upper && *number_of(*lower) > *number_of(*upper))
        fail(join_path(path, low), json::serialize(*lower) + " is above " + std::string(high) + " " +
                                       json::serialize(*upper) + ": no value could be given");
    }
    for (auto keyword : TEXT_KEYWORDS) {
      const auto* v = schema.if_contains(keyword);
      if (v && !v->is_string()) fail(join_path(path, keyword), "must be a text, not " + json::serialize(*v));
    }
    for (auto keyword : FLAG_KEYWORDS) {
      const auto* v = schema.if_contains(keyword);
      if (v && !v->is_bool()) fail(join_path(path, keyword), "must be true or false, not " + json::serialize(*v));
    }
    if (const auto* choices = schema.if_contains("enum"); choices && !choices->is_array())
      fail(join_path(path, "enum"), "must be a list of values, not " + json::serialize(*choices));
    if (const auto* pattern = schema.if_contains("pattern")) {
      if (!pattern->is_string()) fail(join_path(path, "pattern"), "must be a text, not " + json::serialize(*pattern));
      if (!compiles(pattern->as_string()))
        fail(join_path(path, "pattern"), json::serialize(*pattern) + " is not a regular expression");
    }
  }

  void check_ref(const json::value& ref, const std::string& path, bool in_resource) {
    if (!ref.is_string()) fail(path, "must be a text, not " + json::serialize(ref));
    std::string_view target = ref.as_string();
    // Only references into this schema by JSON Pointer can be followed here.
    if (in_resource || target.empty() || target[0] != '#' || (target.size() > 1 && target[1] != '/')) return;
    if (target.size() > 1 && !pointer_resolves(root_, target.substr(1)))
      fail(path, json::serialize(ref) + " points at nothing in the schema");
  }

  std::string_view tool_name_;
  const json::object& root_;
};

}  // namespace

void check_tool_schema(std::string_view tool_name, const json::object& schema) {
  if (schema.empty()) return;
  SchemaCheck(tool_name, schema).root();
}

}  // namespace tarn_agents::chat
