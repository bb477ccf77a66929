#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/chat/detail/json_schema_reads.hpp"
#include "tarn_agents/platform/chat/detail/schema_pattern.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::chat {

namespace json = boost::json;

namespace {

using json_schema::number_of;
using json_schema::Place;
using json_schema::quoted;

// Work one check may do, in steps: one per schema applied to a value and
// one per node copied to try an alternative ("anyOf": each but the last is
// tried on a copy). Nested alternatives could otherwise take time
// exponential in their depth; the allowance grows with the arguments' size.
constexpr std::size_t BASE_STEPS = 100'000;
constexpr std::size_t STEPS_PER_ARGUMENT_NODE = 8;
// Choices an error text lists before it counts the others.
constexpr std::size_t CHOICES_LISTED = 5;
constexpr std::size_t CHOICE_CHARACTERS = 60;
constexpr std::size_t PATTERN_CHARACTERS = 200;

[[noreturn]] void fail(const Place& place, const std::string& message) {
  throw common::ValidationError(place.text(), message);
}

// Ends the whole check, whatever alternative is being tried.
struct CheckAbandoned {
  std::string place;
  std::string message;
};

struct Walk {
  explicit Walk(std::size_t steps) : steps_allowed(steps), steps_left(steps) {}

  void spend(std::size_t steps, const Place& place) {
    if (steps > steps_left) {
      throw CheckAbandoned{place.text(), "the arguments take more than " + std::to_string(steps_allowed) +
                                             " steps to check against the schema"};
    }
    steps_left -= steps;
  }

  detail::BacktrackingBudget patterns;
  const std::size_t steps_allowed;
  std::size_t steps_left;
};

// Nodes in `value` (and a step per 64 bytes of text), counted up to `cap`.
std::size_t weight(const json::value& value, std::size_t cap) {
  std::size_t total = 0;
  std::vector<const json::value*> pending{&value};
  while (!pending.empty() && total <= cap) {
    const json::value* v = pending.back();
    pending.pop_back();
    ++total;
    if (v->is_string()) total += v->get_string().size() / 64;
    if (v->is_array()) {
      for (const auto& item : v->get_array()) pending.push_back(&item);
    } else if (v->is_object()) {
      for (const auto& field : v->get_object()) pending.push_back(&field.value());
    }
  }
  return total;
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
// on success, or `value` itself, moved out (never copied: a large value
// checked at every level would be copied at every level).
std::optional<json::value> as_type(std::string_view type, json::value& value) {
  if (type == "string") {
    if (value.is_string()) return std::move(value);
    return std::nullopt;
  }
  if (type == "integer") {
    if (value.is_int64() || value.is_uint64()) return std::move(value);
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
    if (value.is_number()) return std::move(value);
    if (value.is_string()) {
      if (auto d = parse_number_text(value.as_string())) return json::value(*d);
    }
    return std::nullopt;
  }
  if (type == "boolean") {
    if (value.is_bool()) return std::move(value);
    return std::nullopt;
  }
  if (type == "object") {
    if (value.is_object()) return std::move(value);
    return std::nullopt;
  }
  if (type == "array") {
    if (value.is_array()) return std::move(value);
    return std::nullopt;
  }
  if (type == "null") {
    if (value.is_null()) return std::move(value);
    return std::nullopt;
  }
  return std::move(value);  // unknown type names are not checked
}

// Whether `value` could be of one of the schema's types (leniently, as
// as_type reads it): alternatives that could not are not tried.
bool could_be(const json::object& schema, const json::value& value) {
  const auto* type = schema.if_contains("type");
  if (!type) return true;
  auto takes = [&](const json::value& t) {
    if (!t.is_string()) return true;
    std::string_view name = t.get_string();
    if (name == "integer") return value.is_number() || value.is_string();
    if (name == "number") return value.is_number() || value.is_string();
    if (name == "string") return value.is_string();
    if (name == "boolean") return value.is_bool();
    if (name == "object") return value.is_object();
    if (name == "array") return value.is_array();
    if (name == "null") return value.is_null();
    return true;
  };
  if (type->is_array()) {
    for (const auto& t : type->get_array()) {
      if (takes(t)) return true;
    }
    return type->get_array().empty();
  }
  return takes(*type);
}

json::value check(const json::object& schema, json::value value, const Place& place, Walk& walk, std::size_t depth);

json::object check_object(const json::object& schema, json::object input, const Place& place, Walk& walk,
                          std::size_t depth) {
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
    const Place field(place, key);
    auto it = input.find(key);
    if (it == input.end()) {
      bool is_required = false;
      for (auto r : required) is_required = is_required || r == key;
      if (is_required) fail(field, FIELD_REQUIRED_MESSAGE);
      if (prop_schema.is_object()) {
        if (const auto* def = prop_schema.as_object().if_contains("default")) out[key] = *def;
      }
      continue;
    }
    if (prop_schema.is_object()) {
      out[key] = check(prop_schema.as_object(), std::move(it->value()), field, walk, depth + 1);
    } else {
      out[key] = std::move(it->value());
    }
  }
  if (keep_extras) {
    for (auto& [key, v] : input) {
      if (properties.contains(key)) continue;
      if (additional->is_object()) {
        out[key] = check(additional->as_object(), std::move(v), Place(place, key), walk, depth + 1);
      } else {
        out[key] = std::move(v);
      }
    }
  }
  return out;
}

json::value check_bounds(const json::object& schema, json::value value, const Place& place) {
  if (auto n = number_of(value)) {
    auto bound = [&](std::string_view key) -> std::optional<double> {
      if (const auto* b = schema.if_contains(key)) return number_of(*b);
      return std::nullopt;
    };
    auto text = [&](std::string_view key) { return quoted(*schema.if_contains(key)); };
    if (auto b = bound("minimum"); b && *n < *b) fail(place, "Input should be greater than or equal to " + text("minimum"));
    if (auto b = bound("maximum"); b && *n > *b) fail(place, "Input should be less than or equal to " + text("maximum"));
    if (auto b = bound("exclusiveMinimum"); b && *n <= *b) fail(place, "Input should be greater than " + text("exclusiveMinimum"));
    if (auto b = bound("exclusiveMaximum"); b && *n >= *b) fail(place, "Input should be less than " + text("exclusiveMaximum"));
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
    if (auto l = limit("minLength"); l && size < *l) fail(place, "String should have at least " + std::to_string(*l) + " characters");
    if (auto l = limit("maxLength"); l && size > *l) fail(place, "String should have at most " + std::to_string(*l) + " characters");
  }
  if (value.is_array()) {
    auto size = value.as_array().size();
    if (auto l = limit("minItems"); l && size < *l) fail(place, "List should have at least " + std::to_string(*l) + " items");
    if (auto l = limit("maxItems"); l && size > *l) fail(place, "List should have at most " + std::to_string(*l) + " items");
  }
  return value;
}

void check_pattern(std::string_view pattern, std::string_view text, const Place& place, Walk& walk) {
  // As JSON Schema reads a pattern: found anywhere in the text unless anchored.
  const auto shown = [&] {
    return "'" + common::utf8_cut(pattern, PATTERN_CHARACTERS) + (pattern.size() > PATTERN_CHARACTERS ? "...'" : "'");
  };
  switch (detail::search_schema_pattern(pattern, text, walk.patterns)) {
    case detail::PatternSearch::found:
      return;
    case detail::PatternSearch::absent:
      fail(place, "String should match pattern " + shown());
    case detail::PatternSearch::unusable:
      fail(place, "The schema's pattern " + shown() + " " + *detail::schema_pattern_problem(pattern));
    case detail::PatternSearch::too_costly:
      // The budget is the whole check's: this field is only where it ran out.
      fail(place, "The arguments could not be checked: matching them against their patterns takes more than the " +
                      std::to_string(detail::BACKTRACKING_TIME_PER_CHECK.count()) +
                      " ms one check may spend; it ran out at pattern " + shown());
  }
}

// The first alternative (of "anyOf" or "oneOf") that takes the value.
json::value check_alternatives(const json::array& alternatives, json::value value, const Place& place, Walk& walk,
                               std::size_t depth) {
  std::vector<const json::object*> tried;
  for (const auto& alt : alternatives) {
    if (alt.is_object() && could_be(alt.get_object(), value)) tried.push_back(&alt.get_object());
  }
  if (tried.empty()) {  // none could: the first one's refusal is the answer
    for (const auto& alt : alternatives) {
      if (alt.is_object()) return check(alt.get_object(), std::move(value), place, walk, depth + 1);
    }
    return value;
  }
  std::optional<common::ValidationError> first_error;
  for (std::size_t i = 0; i < tried.size(); ++i) {
    const bool last = i + 1 == tried.size();
    try {
      if (last) return check(*tried[i], std::move(value), place, walk, depth + 1);
      walk.spend(weight(value, walk.steps_left), place);
      return check(*tried[i], value, place, walk, depth + 1);
    } catch (const common::ValidationError& e) {
      if (!first_error) first_error.emplace(e);
    }
  }
  throw *first_error;
}

json::value check(const json::object& schema, json::value value, const Place& place, Walk& walk, std::size_t depth) {
  if (depth > json_schema::MAX_SCHEMA_DEPTH) {
    throw CheckAbandoned{place.text(), "the schema is nested more than " +
                                           std::to_string(json_schema::MAX_SCHEMA_DEPTH) + " deep"};
  }
  walk.spend(1, place);
  // Alternatives (an optional field is "anyOf": [T, {"type": "null"}]).
  for (std::string_view key : {"anyOf", "oneOf"}) {
    if (const auto* alts = schema.if_contains(key); alts && alts->is_array() && !alts->as_array().empty()) {
      bool any_object = false;
      for (const auto& alt : alts->as_array()) any_object = any_object || alt.is_object();
      if (any_object) return check_alternatives(alts->as_array(), std::move(value), place, walk, depth);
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
        if (t == "string" && value.is_string()) converted = std::move(value);
      }
      for (auto t : types) {
        if (converted) break;
        converted = as_type(t, value);
      }
      if (!converted) fail(place, expected_type_message(types.front()));
      value = std::move(*converted);
    }
  }
  if (const auto* choices = schema.if_contains("enum"); choices && choices->is_array()) {
    bool found = false;
    for (const auto& c : choices->as_array()) found = found || c == value;
    if (!found) fail(place, expected_choice_message(choices->as_array()));
  }
  if (const auto* pattern = schema.if_contains("pattern"); pattern && pattern->is_string() && value.is_string()) {
    check_pattern(pattern->get_string(), value.get_string(), place, walk);
  }
  if (const auto* constant = schema.if_contains("const"); constant && *constant != value) {
    fail(place, "Input should be " + quoted(*constant));
  }
  value = check_bounds(schema, std::move(value), place);
  if (value.is_object() && schema.contains("properties")) {
    return check_object(schema, std::move(value.as_object()), place, walk, depth);
  }
  if (value.is_array()) {
    if (const auto* items = schema.if_contains("items"); items && items->is_object()) {
      json::array out;
      out.reserve(value.as_array().size());
      std::size_t index = 0;
      for (auto& item : value.as_array()) {
        out.push_back(check(items->as_object(), std::move(item), Place(place, index++), walk, depth + 1));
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
  auto shown = [](const json::value& choice) {
    if (!choice.is_string()) return quoted(choice);
    const std::string_view text = choice.get_string();
    return "'" + common::utf8_cut(text, CHOICE_CHARACTERS) + (text.size() > CHOICE_CHARACTERS ? "...'" : "'");
  };
  const std::size_t listed = std::min(choices.size(), CHOICES_LISTED);
  std::string out = "Input should be ";
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) out += (i + 1 == choices.size()) ? " or " : ", ";
    out += shown(choices[i]);
  }
  if (choices.size() > listed) out += " or one of " + std::to_string(choices.size() - listed) + " other values";
  return out;
}

json::object validate_tool_input(const json::object& schema, json::object input) {
  if (schema.empty()) return input;
  json::value arguments(std::move(input));
  Walk walk(BASE_STEPS + STEPS_PER_ARGUMENT_NODE * weight(arguments, SIZE_MAX - 1));
  const Place top;
  try {
    auto checked = check(schema, std::move(arguments), top, walk, 0);
    return std::move(checked.as_object());
  } catch (const CheckAbandoned& abandoned) {
    throw common::ValidationError(abandoned.place, abandoned.message);
  }
}

}  // namespace tarn_agents::chat
