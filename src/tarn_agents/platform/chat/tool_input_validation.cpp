#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/chat/detail/json_schema_reads.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <optional>
#include <regex>
#include <string>

namespace tarn_agents::chat {

namespace json = boost::json;

namespace {

using json_schema::join_path;
using json_schema::number_of;

[[noreturn]] void fail(const std::string& path, const std::string& message) {
  throw common::ValidationError(path, message);
}

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return out;
}

std::optional<double> parse_number_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double out = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

// Tries to read `value` as the JSON Schema type `type`; the converted value
// on success.
std::optional<json::value> as_type(std::string_view type, const json::value& value) {
  if (type == "string") {
    if (value.is_string()) return value;
    return std::nullopt;
  }
  if (type == "integer") {
    if (value.is_int64() || value.is_uint64()) return value;
    if (value.is_double()) {
      double d = value.as_double();
      if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) {
        return json::value(static_cast<std::int64_t>(d));
      }
      return std::nullopt;
    }
    if (value.is_string()) {
      if (auto i = parse_integer_text(value.as_string())) return json::value(*i);
    }
    return std::nullopt;
  }
  if (type == "number") {
    if (value.is_number()) return value;
    if (value.is_string()) {
      if (auto d = parse_number_text(value.as_string())) return json::value(*d);
    }
    return std::nullopt;
  }
  if (type == "boolean") {
    if (value.is_bool()) return value;
    return std::nullopt;
  }
  if (type == "object") {
    if (value.is_object()) return value;
    return std::nullopt;
  }
  if (type == "array") {
    if (value.is_array()) return value;
    return std::nullopt;
  }
  if (type == "null") {
    if (value.is_null()) return value;
    return std::nullopt;
  }
  return value;  // unknown type names are not checked
}

json::value check(const json::object& schema, json::value value, const std::string& path);

json::object check_object(const json::object& schema, json::object input, const std::string& path) {
  const auto* props = schema.if_contains("properties");
  if (!props || !props->is_object()) return input;
  const auto& properties = props->as_object();
  std::vector<std::string_view> required;
  if (const auto* req = schema.if_contains("required"); req && req->is_array()) {
    for (const auto& r : req->as_array()) {
      if (r.is_string()) required.push_back(r.as_string());
    }
  }
  const auto* additional = schema.if_contains("additionalProperties");
  bool keep_extras = additional && (additional->is_object() || (additional->is_bool() && additional->as_bool()));

  json::object out;
  for (const auto& [key, prop_schema] : properties) {
    auto field_path = join_path(path, key);
    auto it = input.find(key);
    if (it == input.end()) {
      bool is_required = false;
      for (auto r : required) is_required = is_required || r == key;
      if (is_required) fail(field_path, FIELD_REQUIRED_MESSAGE);
      if (prop_schema.is_object()) {
        if (const auto* def = prop_schema.as_object().if_contains("default")) out[key] = *def;
      }
      continue;
    }
    if (prop_schema.is_object()) {
      out[key] = check(prop_schema.as_object(), std::move(it->value()), field_path);
    } else {
      out[key] = std::move(it->value());
    }
  }
  if (keep_extras) {
    for (auto& [key, v] : input) {
      if (properties.contains(key)) continue;
      if (additional->is_object()) {
        out[key] = check(additional->as_object(), std::move(v), join_path(path, key));
      } else {
        out[key] = std::move(v);
      }
    }
  }
  return out;
}

json::value check_bounds(const json::object& schema, json::value value, const std::string& path) {
  if (auto n = number_of(value)) {
    auto bound = [&](std::string_view key) -> std::optional<double> {
      if (const auto* b = schema.if_contains(key)) return number_of(*b);
      return std::nullopt;
    };
    auto text = [&](std::string_view key) { return json::serialize(*schema.if_contains(key)); };
    if (auto b = bound("minimum"); b && *n < *b) fail(path, "Input should be greater than or equal to " + text("minimum"));
    if (auto b = bound("maximum"); b && *n > *b) fail(path, "Input should be less than or equal to " + text("maximum"));
    if (auto b = bound("exclusiveMinimum"); b && *n <= *b) fail(path, "Input should be greater than " + text("exclusiveMinimum"));
    if (auto b = bound("exclusiveMaximum"); b && *n >= *b) fail(path, "Input should be less than " + text("exclusiveMaximum"));
  }
  auto limit = [&](std::string_view key) -> std::optional<std::size_t> {
    if (const auto* b = schema.if_contains(key); b && b->is_number()) {
      auto d = number_of(*b);
      if (d && *d >= 0) return static_cast<std::size_t>(*d);
    }
    return std::nullopt;
  };
  if (value.is_string()) {
    auto size = value.as_string().size();
    if (auto l = limit("minLength"); l && size < *l) fail(path, "String should have at least " + std::to_string(*l) + " characters");
    if (auto l = limit("maxLength"); l && size > *l) fail(path, "String should have at most " + std::to_string(*l) + " characters");
  }
  if (value.is_array()) {
    auto size = value.as_array().size();
    if (auto l = limit("minItems"); l && size < *l) fail(path, "List should have at least " + std::to_string(*l) + " items");
    if (auto l = limit("maxItems"); l && size > *l) fail(path, "List should have at most " + std::to_string(*l) + " items");
  }
  return value;
}

json::value check(const json::object& schema, json::value value, const std::string& path) {
  // Alternatives (an optional field is "anyOf": [T, {"type": "null"}]).
  for (std::string_view key : {"anyOf", "oneOf"}) {
    if (const auto* alts = schema.if_contains(key); alts && alts->is_array() && !alts->as_array().empty()) {
      std::optional<common::ValidationError> first_error;
      for (const auto& alt : alts->as_array()) {
        if (!alt.is_object()) continue;
        try {
          return check(alt.as_object(), value, path);
        } catch (const common::ValidationError& e) {
          if (!first_error) first_error.emplace(e);
        }
      }
      if (first_error) throw *first_error;
    }
  }
  if (const auto* type = schema.if_contains("type")) {
    std::vector<std::string_view> types;
    if (type->is_string()) types.push_back(type->as_string());
    if (type->is_array()) {
      for (const auto& t : type->as_array()) {
        if (t.is_string()) types.push_back(t.as_string());
      }
    }
    if (!types.empty()) {
      std::optional<json::value> converted;
      // An exact match wins over a lenient conversion ("5" stays a string
      // when the field accepts strings).
      for (auto t : types) {
        if (t == "string" && value.is_string()) converted = value;
      }
      for (auto t : types) {
        if (converted) break;
        converted = as_type(t, value);
      }
      if (!converted) fail(path, expected_type_message(types.front()));
      value = std::move(*converted);
    }
  }
  if (const auto* choices = schema.if_contains("enum"); choices && choices->is_array()) {
    bool found = false;
    for (const auto& c : choices->as_array()) found = found || c == value;
    if (!found) fail(path, expected_choice_message(choices->as_array()));
  }
  if (const auto* pattern = schema.if_contains("pattern"); pattern && pattern->is_string() && value.is_string()) {
    // As JSON Schema reads a pattern: found anywhere in the text unless anchored.
    const std::regex expression(std::string(pattern->get_string()), std::regex::ECMAScript);
    if (!std::regex_search(std::string(value.get_string()), expression)) {
      fail(path, "String should match pattern '" + std::string(pattern->get_string()) + "'");
    }
  }
  if (const auto* constant = schema.if_contains("const"); constant && *constant != value) {
    fail(path, "Input should be " + json::serialize(*constant));
  }
  value = check_bounds(schema, std::move(value), path);
  if (value.is_object() && schema.contains("properties")) {
    return check_object(schema, std::move(value.as_object()), path);
  }
  if (value.is_array()) {
    if (const auto* items = schema.if_contains("items"); items && items->is_object()) {
      json::array out;
      std::size_t index = 0;
      for (auto& item : value.as_array()) {
        out.push_back(check(items->as_object(), std::move(item), join_path(path, std::to_string(index++))));
      }
      return out;
    }
  }
  return value;
}

}  // namespace

std::string expected_type_message(std::string_view type) {
  if (type == "string") return "Input should be a valid string";
  if (type == "integer") return "Input should be a valid integer";
  if (type == "number") return "Input should be a valid number";
  if (type == "boolean") return "Input should be a valid boolean";
  if (type == "object") return "Input should be a valid dictionary";
  if (type == "array") return "Input should be a valid list";
  if (type == "null") return "Input should be None";
  return "Input has the wrong type";
}

std::string expected_choice_message(const json::array& choices) {
  std::string listed;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) listed += (i + 1 == choices.size()) ? " or " : ", ";
    listed += choices[i].is_string() ? "'" + std::string(choices[i].as_string()) + "'" : json::serialize(choices[i]);
  }
  return "Input should be " + listed;
}

json::object validate_tool_input(const json::object& schema, json::object input) {
  if (schema.empty()) return input;
  auto checked = check(schema, json::value(std::move(input)), "");
  return std::move(checked.as_object());
}

}  // namespace tarn_agents::chat
