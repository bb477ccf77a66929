#pragma once
// What both readers of a tool's JSON Schema (the check made when the tool is
// made, and the validation of each call's arguments) read the same way: the
// place of a keyword or field, the bound on nesting, a keyword's number, and
// a value quoted in an error text.

#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::chat::json_schema {

// Schemas nested deeper (a property's schema inside a property's schema, an
// item's, an alternative's, ...) are refused: every walk of a schema is
// bounded by it.
inline constexpr std::size_t MAX_SCHEMA_DEPTH = 128;

// The place of a keyword in a schema or of a field in the arguments: one
// frame per step on the walk's own stack, pointing at its parent's. Its
// dotted text ("properties.city.type") is made only for an error.
class Place {
 public:
  Place() = default;  // the top
  Place(const Place& parent, std::string_view name) : parent_(&parent), name_(name), depth_(parent.depth_ + 1) {}
  Place(const Place& parent, std::size_t index)
      : parent_(&parent), index_(index), is_index_(true), depth_(parent.depth_ + 1) {}
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  // Bounded: each name is cut to 64 characters and a long chain shows its
  // first and last steps.
  std::string text() const;

 private:
  const Place* parent_ = nullptr;
  std::string_view name_;
  std::size_t index_ = 0;
  bool is_index_ = false;
  std::size_t depth_ = 0;
};

std::optional<double> number_of(const boost::json::value& v);

// Whether two values are equal as JSON Schema compares them (in `enum`,
// `const` and `uniqueItems`): numbers by value (1, 1.0 and 1e0 are one
// number), objects whatever the order of their fields.
bool same_value(const boost::json::value& a, const boost::json::value& b);
// A hash that values equal by same_value share.
std::size_t value_hash(const boost::json::value& v);

// `value` as JSON, cut to about 200 characters ("..." after a cut); a large
// value is never written whole.
std::string quoted(const boost::json::value& value);

}  // namespace tarn_agents::chat::json_schema
