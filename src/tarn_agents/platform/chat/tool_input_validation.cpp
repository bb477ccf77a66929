#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/chat/detail/json_schema_reads.hpp"
#include "tarn_agents/platform/chat/detail/schema_pattern.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn_agents::chat {

namespace json = boost::json;

namespace {

using json_schema::number_of;
using json_schema::Place;
using json_schema::quoted;
using json_schema::same_value;

// Work one check may do, in steps: one per schema applied to a value and
// one per node copied to try an alternative (each alternative of "anyOf" or
// "oneOf" but the last tried, and "not", is tried on a copy). Nested alternatives could
// otherwise take time exponential in their depth; the allowance grows with
// the arguments' size.
constexpr std::size_t BASE_STEPS = 100'000;
constexpr std::size_t STEPS_PER_ARGUMENT_NODE = 8;
// Choices an error text lists before it counts the others.
constexpr std::size_t CHOICES_LISTED = 5;
constexpr std::size_t CHOICE_CHARACTERS = 60;
constexpr std::size_t PATTERN_CHARACTERS = 200;
// How far from a whole number a quotient may be and still be one (the
// rounding of a decimal such as 0.0075 / 0.0001).
constexpr double MULTIPLE_TOLERANCE = 1e-9;

[[noreturn]] void fail(const Place& place, const std::string& message) {
  throw common::ValidationError(place.text(), message);
}

// `text` in single quotes, cut to `characters` ("..." after a cut).
std::string single_quoted(std::string_view text, std::size_t characters) {
  std::string out = "'";
  out += common::utf8_cut(text, characters);
  if (common::utf8_length(text.substr(0, characters * 4 + 1)) > characters) out += "...";
  out += '\'';
  return out;
}

// Ends the whole check, whatever alternative is being tried.
struct CheckAbandoned {
  std::string place;
  std::string message;
};

// What the check changed in a value it accepts. An alternative of a union
// is chosen by it: the fewest fields dropped, then the fewest kept only
// because another alternative declares them, then the fewest lenient readings.
struct Fit {
  std::size_t dropped = 0;   // fields of the value not passed on
  std::size_t borrowed = 0;  // fields kept because a schema around this one declares them
  std::size_t lenient = 0;   // readings JSON Schema itself refuses: "5" for 5, a field "additionalProperties": false forbids
  std::size_t unsure = 0;    // references met, which are not followed: the verdict may be JSON Schema's or not

  bool operator<(const Fit& other) const {
    return std::tie(dropped, borrowed, lenient) < std::tie(other.dropped, other.borrowed, other.lenient);
  }
  Fit& operator+=(const Fit& other) {
    dropped += other.dropped;
    borrowed += other.borrowed;
    lenient += other.lenient;
    unsure += other.unsure;
    return *this;
  }
};

struct Walk {
  explicit Walk(std::size_t steps) : steps_allowed(steps), steps_left(steps) {}

  void spend(std::size_t steps, const Place& place) {
    if (steps > steps_left) {
      std::string message = "the arguments take more than ";
      message += std::to_string(steps_allowed);
      message += " steps to check against the schema";
      throw CheckAbandoned{place.text(), std::move(message)};
    }
    steps_left -= steps;
  }

  detail::BacktrackingBudget patterns;
  const std::size_t steps_allowed;
  std::size_t steps_left;
  Fit fit;
  // Inside a member of "allOf", whose other members may declare them,
  // undeclared fields are kept.
  std::size_t all_of_members = 0;
  // The schemas whose alternatives are being tried, with the place of the
  // value: the fields they declare are kept by the alternatives.
  std::vector<std::pair<const Place*, const json::object*>> enclosing;
};

bool is_false_schema(const json::value& schema) { return schema.is_bool() && !schema.get_bool(); }

// Whether `schema` declares the field `key`: lists it, requires it, or lets
// fields it does not list through; or one of its alternatives or "allOf"
// members does.
bool declares(const json::object& schema, std::string_view key, const Place& place, Walk& walk,
              std::size_t depth = 0) {
  walk.spend(1, place);
  for (std::string_view combination : {"anyOf", "oneOf", "allOf"}) {
    const auto* members = schema.if_contains(combination);
    if (!members || !members->is_array() || depth >= json_schema::MAX_SCHEMA_DEPTH) continue;
    for (const auto& member : members->get_array()) {
      if (member.is_object() && declares(member.get_object(), key, place, walk, depth + 1)) return true;
    }
  }
  if (const auto* properties = schema.if_contains("properties"); properties && properties->is_object()) {
    if (properties->get_object().contains(key)) return true;
  }
  if (const auto* required = schema.if_contains("required"); required && required->is_array()) {
    for (const auto& name : required->get_array()) {
      if (name.is_string() && name.get_string() == key) return true;
    }
  }
  if (schema.contains("patternProperties")) return true;
  const auto* additional = schema.if_contains("additionalProperties");
  return additional && !is_false_schema(*additional);
}

// While the alternatives of `schema` are tried on the value at `place`.
class Enclosing {
 public:
  Enclosing(Walk& walk, const Place& place, const json::object& schema) : walk_(walk) {
    walk_.enclosing.emplace_back(&place, &schema);
  }
  ~Enclosing() { walk_.enclosing.pop_back(); }
  Enclosing(const Enclosing&) = delete;
  Enclosing& operator=(const Enclosing&) = delete;

 private:
  Walk& walk_;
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal text ("12", "-3.5", "+.5", "1e3"): no spaces, no hexadecimal, no
// "inf" or "nan", as a lenient number reading takes it.
bool is_decimal_text(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto digits = [&] {
    const std::size_t from = i;
    while (i < n && is_digit(text[i])) ++i;
    return i - from;
  };
  if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t mantissa = digits();
  if (i < n && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

std::string_view without_plus(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  if (!is_decimal_text(text)) return std::nullopt;
  text = without_plus(text);
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<double> parse_number_text(std::string_view text) {
  if (!is_decimal_text(text)) return std::nullopt;
  text = without_plus(text);
  double out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

bool is_whole(double d) { return std::isfinite(d) && std::floor(d) == d; }

// Whether `value` is of the JSON Schema type `type` as JSON Schema reads it
// (1.0 is an integer); unknown type names are not checked.
bool is_of_type(std::string_view type, const json::value& value) {
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_int64() || value.is_uint64() || (value.is_double() && is_whole(value.get_double()));
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_bool();
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "null") return value.is_null();
  return true;
}

// `value` (of type `type`) as the tool takes it: a whole double that fits
// is an integer.
json::value as_typed(std::string_view type, json::value value) {
  if (type == "integer" && value.is_double()) {
    const double d = value.get_double();
    if (std::fabs(d) < 9.2e18) return json::value(static_cast<std::int64_t>(d));
  }
  return value;
}

// The lenient readings: numeric text for a number or an integer.
std::optional<json::value> read_leniently(std::string_view type, const json::value& value) {
  if (!value.is_string()) return std::nullopt;
  if (type == "integer") {
    if (auto i = parse_integer_text(value.get_string())) return json::value(*i);
  }
  if (type == "number") {
    if (auto d = parse_number_text(value.get_string())) return json::value(*d);
  }
  return std::nullopt;
}

// Whether `value` could be of one of the schema's types (leniently, as
// read_leniently reads it): alternatives that could not are not tried.
bool could_be(const json::object& schema, const json::value& value) {
  const auto* type = schema.if_contains("type");
  if (!type) return true;
  auto takes = [&](const json::value& t) {
    if (!t.is_string()) return true;
    std::string_view name = t.get_string();
    if (name == "integer") return value.is_number() || value.is_string();
    if (name == "number") return value.is_number() || value.is_string();
    return is_of_type(name, value);
  };
  if (type->is_array()) {
    for (const auto& t : type->get_array()) {
      if (takes(t)) return true;
    }
    return type->get_array().empty();
  }
  return takes(*type);
}

bool has_alternatives(const json::object& schema) {
  return schema.contains("anyOf") || schema.contains("oneOf") || schema.contains("allOf");
}

json::value check(const json::value& schema, json::value value, const Place& place, Walk& walk, std::size_t depth);

json::value check_type(const json::object& schema, json::value value, const Place& place, Walk& walk) {
  const auto* type = schema.if_contains("type");
  if (!type) return value;
  std::vector<std::string_view> types;
  if (type->is_string()) types.push_back(type->get_string());
  if (type->is_array()) {
    for (const auto& t : type->get_array()) {
      if (t.is_string()) types.push_back(t.get_string());
    }
  }
  if (types.empty()) return value;
  // A value of one of the types is taken as it is ("5" stays a string when
  // the field accepts strings); a conversion comes second.
  for (auto t : types) {
    if (is_of_type(t, value)) return as_typed(t, std::move(value));
  }
  for (auto t : types) {
    if (auto converted = read_leniently(t, value)) {
      ++walk.fit.lenient;
      return std::move(*converted);
    }
  }
  fail(place, expected_type_message(types.front()));
}

void check_choices(const json::object& schema, const json::value& value, const Place& place) {
  if (const auto* choices = schema.if_contains("enum"); choices && choices->is_array()) {
    const auto& list = choices->get_array();
    if (std::none_of(list.begin(), list.end(), [&](const json::value& c) { return same_value(c, value); }))
      fail(place, expected_choice_message(list));
  }
  if (const auto* constant = schema.if_contains("const"); constant && !same_value(*constant, value)) {
    std::string message = "Input should be ";
    message += quoted(*constant);
    fail(place, message);
  }
}

// Whether `n` is a whole multiple of `step` (above 0): exactly for two
// integers, within rounding for the others.
bool is_multiple(const json::value& n, const json::value& step) {
  if (n.is_int64() && step.is_int64()) return n.get_int64() % step.get_int64() == 0;
  if (n.is_uint64() && step.is_int64()) return n.get_uint64() % static_cast<std::uint64_t>(step.get_int64()) == 0;
  const double quotient = *number_of(n) / *number_of(step);
  if (!std::isfinite(quotient)) return false;
  const double rounding = 8 * std::numeric_limits<double>::epsilon() * std::fabs(quotient);
  return std::fabs(quotient - std::round(quotient)) <= std::max(MULTIPLE_TOLERANCE, rounding);
}

std::string with_count(const char* text, std::size_t count, const char* unit) {
  std::string out = text;
  out += std::to_string(count);
  out += unit;
  return out;
}

void check_bounds(const json::object& schema, const json::value& value, const Place& place) {
  if (auto n = number_of(value)) {
    auto bound = [&](std::string_view key) -> std::optional<double> {
      if (const auto* b = schema.if_contains(key)) return number_of(*b);
      return std::nullopt;
    };
    auto refuse = [&](const char* text, std::string_view key) {
      std::string message = text;
      message += quoted(*schema.if_contains(key));
      fail(place, message);
    };
    if (auto b = bound("minimum"); b && *n < *b) refuse("Input should be greater than or equal to ", "minimum");
    if (auto b = bound("maximum"); b && *n > *b) refuse("Input should be less than or equal to ", "maximum");
    if (auto b = bound("exclusiveMinimum"); b && *n <= *b) refuse("Input should be greater than ", "exclusiveMinimum");
    if (auto b = bound("exclusiveMaximum"); b && *n >= *b) refuse("Input should be less than ", "exclusiveMaximum");
    if (const auto* step = schema.if_contains("multipleOf"); step && number_of(*step) && *number_of(*step) > 0 &&
                                                              !is_multiple(value, *step))
      refuse("Input should be a multiple of ", "multipleOf");
  }
  auto limit = [&](std::string_view key) -> std::optional<std::size_t> {
    if (const auto* b = schema.if_contains(key); b && b->is_number()) {
      auto d = number_of(*b);
      // A count past what a size holds bounds nothing (and would not convert).
      if (d && *d >= 0) return *d >= 1.8e19 ? SIZE_MAX : static_cast<std::size_t>(*d);
    }
    return std::nullopt;
  };
  if (value.is_string()) {  // in code points, as JSON Schema counts
    const auto size = common::utf8_length(value.get_string());
    if (auto l = limit("minLength"); l && size < *l) fail(place, with_count("String should have at least ", *l, " characters"));
    if (auto l = limit("maxLength"); l && size > *l) fail(place, with_count("String should have at most ", *l, " characters"));
  }
  if (value.is_array()) {
    const auto size = value.get_array().size();
    if (auto l = limit("minItems"); l && size < *l) fail(place, with_count("List should have at least ", *l, " items"));
    if (auto l = limit("maxItems"); l && size > *l) fail(place, with_count("List should have at most ", *l, " items"));
  }
  if (value.is_object()) {
    const auto size = value.get_object().size();
    if (auto l = limit("minProperties"); l && size < *l) fail(place, with_count("Object should have at least ", *l, " fields"));
    if (auto l = limit("maxProperties"); l && size > *l) fail(place, with_count("Object should have at most ", *l, " fields"));
  }
}

// Whether `pattern` is found in `text` (anywhere unless anchored, as JSON
// Schema reads a pattern); a pattern that cannot be used or costs too much
// to match is a refusal.
bool pattern_found(std::string_view pattern, std::string_view text, const Place& place, Walk& walk) {
  std::string message;
  switch (detail::search_schema_pattern(pattern, text, walk.patterns)) {
    case detail::PatternSearch::found:
      return true;
    case detail::PatternSearch::absent:
      return false;
    case detail::PatternSearch::unusable:
      message = "The schema's pattern ";
      message += single_quoted(pattern, PATTERN_CHARACTERS);
      message += ' ';
      message += *detail::schema_pattern_problem(pattern);
      break;
    case detail::PatternSearch::too_costly:
      // The budget is the whole check's: this field is only where it ran out.
      message = "The arguments could not be checked: matching them against their patterns takes more than the ";
      message += std::to_string(detail::BACKTRACKING_TIME_PER_CHECK.count());
      message += " ms one check may spend; it ran out at pattern ";
      message += single_quoted(pattern, PATTERN_CHARACTERS);
      break;
  }
  fail(place, message);
}

void check_pattern(std::string_view pattern, std::string_view text, const Place& place, Walk& walk) {
  if (pattern_found(pattern, text, place, walk)) return;
  std::string message = "String should match pattern ";
  message += single_quoted(pattern, PATTERN_CHARACTERS);
  fail(place, message);
}

json::object check_object(const json::object& schema, json::object input, const Place& place, Walk& walk,
                          std::size_t depth) {
  const auto* declared = schema.if_contains("properties");
  const json::object* properties = declared && declared->is_object() ? &declared->get_object() : nullptr;
  const json::array* required = nullptr;
  if (const auto* r = schema.if_contains("required"); r && r->is_array()) required = &r->get_array();
  auto is_required = [&](std::string_view key) {
    return required && std::any_of(required->begin(), required->end(), [&](const json::value& name) {
             return name.is_string() && name.get_string() == key;
           });
  };
  auto declared_around = [&](std::string_view key) {
    return std::any_of(walk.enclosing.begin(), walk.enclosing.end(),
                       [&](const auto& around) { return around.first == &place && declares(*around.second, key, place, walk); });
  };
  const json::object* patterned = nullptr;
  if (const auto* p = schema.if_contains("patternProperties"); p && p->is_object()) patterned = &p->get_object();
  const json::value* additional = schema.if_contains("additionalProperties");
  // A field no keyword here declares is dropped when the schema lists its
  // fields and nothing else (an alternative, another member of "allOf") may
  // declare it; a field "required" names is declared by it.
  const bool drop_undeclared = (properties || patterned) && !additional && !has_alternatives(schema) &&
                               walk.all_of_members == 0;

  json::object out;
  if (properties) {
    for (const auto& [key, field_schema] : *properties) {
      const Place field(place, key);
      auto it = input.find(key);
      if (it == input.end()) {
        if (is_required(key)) fail(field, FIELD_REQUIRED_MESSAGE);
        if (field_schema.is_object()) {
          if (const auto* def = field_schema.get_object().if_contains("default")) out[key] = *def;
        }
        continue;
      }
      out[key] = check(field_schema, std::move(it->value()), field, walk, depth + 1);
    }
  }
  if (required) {
    for (const auto& name : *required) {
      if (name.is_string() && !input.contains(name.get_string())) fail(Place(place, name.get_string()), FIELD_REQUIRED_MESSAGE);
    }
  }
  for (auto& [key, v] : input) {
    const bool listed = properties && properties->contains(key);
    bool matched = false;
    if (patterned) {  // every schema whose pattern the name matches applies
      const Place field(place, key);
      for (const auto& [pattern, field_schema] : *patterned) {
        walk.spend(1, field);
        if (!pattern_found(pattern, key, field, walk)) continue;
        matched = true;
        json::value& checked = listed ? out[key] : v;
        checked = check(field_schema, std::move(checked), field, walk, depth + 1);
      }
    }
    if (listed) continue;
    const bool forbidden = additional && is_false_schema(*additional);
    if (matched || (additional && !forbidden)) {
      out[key] = matched ? std::move(v) : check(*additional, std::move(v), Place(place, key), walk, depth + 1);
      continue;
    }
    // A forbidden field is refused by JSON Schema; here it is dropped
    // (schemas written for strict tool calling forbid extra fields
    // everywhere, and a stray one is harmless) unless a schema around this
    // alternative declares it.
    if (forbidden) ++walk.fit.lenient;
    if (!forbidden && (!drop_undeclared || is_required(key))) {
      out[key] = std::move(v);
    } else if (declared_around(key)) {
      ++walk.fit.borrowed;
      out[key] = std::move(v);
    } else {
      ++walk.fit.dropped;
    }
  }
  return out;
}

void check_unique(const json::array& items, const Place& place, Walk& walk) {
  walk.spend(weight(items, walk.steps_left), place);
  std::unordered_multimap<std::size_t, std::size_t> seen;
  seen.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t hash = json_schema::value_hash(items[i]);
    auto [begin, end] = seen.equal_range(hash);
    for (auto it = begin; it != end; ++it) {
      walk.spend(1, place);
      if (!same_value(items[it->second], items[i])) continue;
      std::string message = "List should have unique items (items ";
      message += std::to_string(it->second);
      message += " and ";
      message += std::to_string(i);
      message += " are equal)";
      fail(place, message);
    }
    seen.emplace(hash, i);
  }
}

json::array check_array(const json::object& schema, json::array items, const Place& place, Walk& walk,
                        std::size_t depth) {
  // One schema per leading position ("prefixItems", or "items" as a list
  // before 2020-12), and one for the items after them.
  const json::array* prefix = nullptr;
  const json::value* rest = nullptr;
  const auto* items_keyword = schema.if_contains("items");
  if (const auto* p = schema.if_contains("prefixItems"); p && p->is_array()) {
    prefix = &p->get_array();
    rest = items_keyword;
  } else if (items_keyword && items_keyword->is_array()) {
    prefix = &items_keyword->get_array();
    rest = schema.if_contains("additionalItems");
  } else {
    rest = items_keyword;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::value* item_schema = prefix && i < prefix->size() ? &(*prefix)[i] : rest;
    if (item_schema) items[i] = check(*item_schema, std::move(items[i]), Place(place, i), walk, depth + 1);
  }
  if (const auto* unique = schema.if_contains("uniqueItems"); unique && unique->is_bool() && unique->get_bool())
    check_unique(items, place, walk);
  return items;
}

// "anyOf" and "oneOf": every alternative is tried on a copy. "anyOf" takes
// the one the value fits best (as it is, or else dropping the fewest of its
// fields, keeping the fewest only because another alternative declares them,
// then with the fewest lenient readings; the first of equals); "oneOf" the
// one alternative JSON Schema itself accepts, and refuses a value two accept
// (an alternative whose verdict rests on a reference not followed never
// counts as the second).
json::value check_union(const json::array& alternatives, bool exactly_one, json::value value, const Place& place,
                        Walk& walk, std::size_t depth) {
  if (alternatives.empty()) return value;
  struct Taken {
    json::value value;
    Fit fit;
  };
  auto one_of_rank = [](const Fit& fit) { return std::pair(fit.lenient > 0, fit.unsure > 0); };
  std::optional<Taken> best;
  bool strict_seen = false;
  std::vector<std::size_t> strict, lenient;  // the alternatives surely taking the value, as JSON Schema does or leniently
  std::optional<common::ValidationError> first_error;
  // Alternatives that refuse the value by its type are not tried; the last
  // one tried takes the value itself rather than a copy (an optional field
  // is one alternative and null: no copy at all).
  auto likely = [&](const json::value& alternative) {
    return !is_false_schema(alternative) && !(alternative.is_object() && !could_be(alternative.get_object(), value));
  };
  std::size_t last_tried = alternatives.size();
  for (std::size_t i = alternatives.size(); i-- > 0;) {
    if (likely(alternatives[i])) {
      last_tried = i;
      break;
    }
  }
  const Fit before = walk.fit;
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    const auto& alternative = alternatives[i];
    if (i > last_tried || !likely(alternative)) continue;
    if (i != last_tried) walk.spend(weight(value, walk.steps_left), place);
    walk.fit = {};
    try {
      json::value taken = check(alternative, i == last_tried ? std::move(value) : json::value(value), place, walk, depth + 1);
      const Fit& fit = walk.fit;
      strict_seen = strict_seen || fit.lenient == 0;
      if (fit.unsure == 0) (fit.lenient == 0 ? strict : lenient).push_back(i);
      const bool better =
          !best || (exactly_one ? one_of_rank(fit) < one_of_rank(best->fit) : fit < best->fit);
      if (better) best = Taken{std::move(taken), fit};
    } catch (const common::ValidationError& e) {
      if (!first_error) first_error.emplace(e);
    }
  }
  walk.fit = before;
  if (exactly_one) {
    const auto& matched = strict_seen ? strict : lenient;
    if (matched.size() > 1) {
      std::string message = "Input matches more than one of the schemas under \"oneOf\" (alternatives ";
      message += std::to_string(matched[0]);
      message += " and ";
      message += std::to_string(matched[1]);
      message += ")";
      fail(place, message);
    }
  }
  if (!best) {
    if (first_error) throw *first_error;
    // None could take the value by its type (so none took it): the first one's refusal is the
    // answer (the first that is not `false`, whose refusal says little).
    auto first = std::find_if(alternatives.begin(), alternatives.end(),
                              [](const json::value& a) { return !is_false_schema(a); });
    return check(first == alternatives.end() ? alternatives.front() : *first, std::move(value), place, walk, depth + 1);
  }
  walk.fit += best->fit;
  return std::move(best->value);
}

// "not": the value is refused when JSON Schema itself surely takes it by the schema.
void check_not(const json::value& negated, const json::value& value, const Place& place, Walk& walk,
               std::size_t depth) {
  walk.spend(weight(value, walk.steps_left), place);
  const Fit before = walk.fit;
  walk.fit = {};
  bool taken = false;
  try {
    check(negated, value, place, walk, depth + 1);
    taken = walk.fit.lenient == 0 && walk.fit.unsure == 0;
  } catch (const common::ValidationError&) {
  }
  walk.fit = before;
  if (taken) fail(place, "Input should not match the schema under \"not\"");
}

struct AllOfMember {
  explicit AllOfMember(Walk& walk) : walk_(walk) { ++walk_.all_of_members; }
  ~AllOfMember() { --walk_.all_of_members; }
  AllOfMember(const AllOfMember&) = delete;
  AllOfMember& operator=(const AllOfMember&) = delete;

 private:
  Walk& walk_;
};

// "allOf", "anyOf", "oneOf" and "not", after the keywords beside them.
json::value check_combined(const json::object& schema, json::value value, const Place& place, Walk& walk,
                           std::size_t depth) {
  if (!has_alternatives(schema) && !schema.contains("not")) return value;
  const Enclosing around(walk, place, schema);
  if (const auto* members = schema.if_contains("allOf"); members && members->is_array()) {
    const AllOfMember scope(walk);
    for (const auto& member : members->get_array()) value = check(member, std::move(value), place, walk, depth + 1);
  }
  if (const auto* alternatives = schema.if_contains("anyOf"); alternatives && alternatives->is_array())
    value = check_union(alternatives->get_array(), false, std::move(value), place, walk, depth);
  if (const auto* alternatives = schema.if_contains("oneOf"); alternatives && alternatives->is_array())
    value = check_union(alternatives->get_array(), true, std::move(value), place, walk, depth);
  if (const auto* negated = schema.if_contains("not")) check_not(*negated, value, place, walk, depth);
  return value;
}

json::value check_schema(const json::object& schema, json::value value, const Place& place, Walk& walk,
                         std::size_t depth) {
  if (depth > json_schema::MAX_SCHEMA_DEPTH) {
    std::string message = "the schema is nested more than ";
    message += std::to_string(json_schema::MAX_SCHEMA_DEPTH);
    message += " deep";
    throw CheckAbandoned{place.text(), std::move(message)};
  }
  walk.spend(1, place);
  if (schema.contains("$ref") || schema.contains("$dynamicRef")) ++walk.fit.unsure;
  value = check_type(schema, std::move(value), place, walk);
  check_choices(schema, value, place);
  if (const auto* pattern = schema.if_contains("pattern"); pattern && pattern->is_string() && value.is_string()) {
    check_pattern(pattern->get_string(), value.get_string(), place, walk);
  }
  check_bounds(schema, value, place);
  if (value.is_object()) {
    value = check_object(schema, std::move(value.get_object()), place, walk, depth);
  } else if (value.is_array()) {
    value = check_array(schema, std::move(value.get_array()), place, walk, depth);
  }
  return check_combined(schema, std::move(value), place, walk, depth);
}

// A schema is an object or a boolean: true takes every value, false none.
json::value check(const json::value& schema, json::value value, const Place& place, Walk& walk, std::size_t depth) {
  if (schema.is_bool()) {
    if (!schema.get_bool()) fail(place, "No value is allowed here");
    return value;
  }
  if (!schema.is_object()) return value;  // refused when the tool is made
  return check_schema(schema.get_object(), std::move(value), place, walk, depth);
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
  const std::size_t listed = std::min(choices.size(), CHOICES_LISTED);
  std::string out = "Input should be ";
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) out += (i + 1 == choices.size()) ? " or " : ", ";
    const auto& choice = choices[i];
    out += choice.is_string() ? single_quoted(choice.get_string(), CHOICE_CHARACTERS) : quoted(choice);
  }
  if (choices.size() > listed) {
    out += " or one of ";
    out += std::to_string(choices.size() - listed);
    out += " other values";
  }
  return out;
}

json::object validate_tool_input(const json::object& schema, json::object input) {
  if (schema.empty()) return input;
  json::value arguments(std::move(input));
  Walk walk(BASE_STEPS + STEPS_PER_ARGUMENT_NODE * weight(arguments, SIZE_MAX - 1));
  const Place top;
  try {
    auto checked = check_schema(schema, std::move(arguments), top, walk, 0);
    return std::move(checked.as_object());
  } catch (const CheckAbandoned& abandoned) {
    throw common::ValidationError(abandoned.place, abandoned.message);
  }
}

}  // namespace tarn_agents::chat
