#include "tarn_agents/platform/chat/detail/json_schema_reads.hpp"

#include "tarn_agents/platform/common/utf8.hpp"

#include <boost/json/serializer.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace tarn_agents::chat::json_schema {

namespace {

constexpr std::size_t NAME_CHARACTERS = 64;
constexpr std::size_t STEPS_SHOWN_EACH_END = 8;
constexpr std::size_t QUOTED_BYTES = 200;

bool is_integer_kind(const boost::json::value& v) { return v.is_int64() || v.is_uint64(); }

// Two integers of either kind, exactly (a double would round past 2^53).
bool same_integer(const boost::json::value& a, const boost::json::value& b) {
  if (a.is_int64() && b.is_int64()) return a.get_int64() == b.get_int64();
  if (a.is_uint64() && b.is_uint64()) return a.get_uint64() == b.get_uint64();
  const auto& signed_one = a.is_int64() ? a : b;
  const auto& unsigned_one = a.is_int64() ? b : a;
  return signed_one.get_int64() >= 0 && static_cast<std::uint64_t>(signed_one.get_int64()) == unsigned_one.get_uint64();
}

// A double and an integer: equal when the double is that whole number.
bool same_as_integer(double d, const boost::json::value& integer) {
  if (!std::isfinite(d) || std::floor(d) != d) return false;
  if (integer.is_int64()) {
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(d) == integer.get_int64();
  }
  if (d < 0 || d >= 18446744073709551616.0) return false;
  return static_cast<std::uint64_t>(d) == integer.get_uint64();
}

std::size_t mix(std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

}  // namespace

bool same_value(const boost::json::value& a, const boost::json::value& b) {
  if (a.is_number() && b.is_number()) {
    if (is_integer_kind(a) && is_integer_kind(b)) return same_integer(a, b);
    if (a.is_double() && b.is_double()) return a.get_double() == b.get_double();
    return a.is_double() ? same_as_integer(a.get_double(), b) : same_as_integer(b.get_double(), a);
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto& x = a.get_array();
    const auto& y = b.get_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!same_value(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto& x = a.get_object();
    const auto& y = b.get_object();
    if (x.size() != y.size()) return false;
    for (const auto& field : x) {
      const auto* other = y.if_contains(field.key());
      if (!other || !same_value(field.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

std::size_t value_hash(const boost::json::value& v) {
  if (auto n = number_of(v)) return std::hash<double>{}(*n == 0 ? 0.0 : *n);
  switch (v.kind()) {
    case boost::json::kind::string:
      return std::hash<std::string_view>{}(v.get_string());
    case boost::json::kind::bool_:
      return v.get_bool() ? 1 : 2;
    case boost::json::kind::array: {
      std::size_t seed = 3;
      for (const auto& item : v.get_array()) seed = mix(seed, value_hash(item));
      return seed;
    }
    case boost::json::kind::object: {
      std::size_t sum = 4;  // the fields in any order
      for (const auto& field : v.get_object())
        sum += mix(std::hash<std::string_view>{}(field.key()), value_hash(field.value()));
      return sum;
    }
    default:
      return 5;
  }
}

std::string Place::text() const {
  std::vector<const Place*> steps;
  for (const Place* at = this; at->parent_; at = at->parent_) steps.push_back(at);
  std::string out;
  auto append = [&](const Place& step) {
    if (!out.empty()) out += '.';
    if (step.is_index_) {
      out += std::to_string(step.index_);
    } else if (common::utf8_length(step.name_.substr(0, NAME_CHARACTERS * 4 + 1)) > NAME_CHARACTERS) {
      out += common::utf8_cut(step.name_, NAME_CHARACTERS) + "...";
    } else {
      out += step.name_;
    }
  };
  const std::size_t count = steps.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (count > 2 * STEPS_SHOWN_EACH_END && i == STEPS_SHOWN_EACH_END) {
      out += ".(" + std::to_string(count - 2 * STEPS_SHOWN_EACH_END) + " more)";
      i = count - STEPS_SHOWN_EACH_END - 1;
      continue;
    }
    append(*steps[count - 1 - i]);
  }
  return out;
}

std::optional<double> number_of(const boost::json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.as_int64());
  if (v.is_uint64()) return static_cast<double>(v.as_uint64());
  if (v.is_double()) return v.as_double();
  return std::nullopt;
}

std::string quoted(const boost::json::value& value) {
  boost::json::serializer writer;
  writer.reset(&value);
  char buffer[QUOTED_BYTES + 1];
  const std::string_view start = writer.read(buffer, sizeof buffer);
  if (writer.done() && start.size() <= QUOTED_BYTES) return std::string(start);
  return common::utf8_cut(start.substr(0, QUOTED_BYTES), QUOTED_BYTES) + "...";
}

}  // namespace tarn_agents::chat::json_schema
