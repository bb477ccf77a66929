#pragma once
// Reading validated records from JSON: every accessor names the offending
// field (as a dotted path such as "params.message.parts[0].text") in the
// common::ValidationError it throws, so a peer's bad payload is reported
// precisely. Free-form objects refuse numbers beyond the range of a double. Writing helpers leave absent optionals out.

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::a2a::detail {

namespace json = boost::json;

// The path of `key` below `parent` ("a.b", or "b" at the top).
std::string join_path(std::string_view parent, std::string_view key);
// The path of item `index` below `parent` ("a[2]").
std::string item_path(std::string_view parent, std::size_t index);

// A view of one JSON object being parsed as the record at `path`.
class FieldReader {
 public:
  // Throws ValidationError(path) when `value` is not an object.
  FieldReader(const json::value& value, std::string path);

  const std::string& path() const noexcept { return path_; }
  std::string path_of(std::string_view key) const { return join_path(path_, key); }
  const json::object& object() const noexcept { return *object_; }

  // The value under `key`; null and absent both count as absent.
  const json::value* find(std::string_view key) const;
  const json::value& required(std::string_view key) const;

  std::string required_string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  bool required_bool(std::string_view key) const;
  std::optional<bool> optional_bool(std::string_view key) const;
  std::optional<std::int64_t> optional_int(std::string_view key) const;
  json::object required_object(std::string_view key) const;
  std::optional<json::object> optional_object(std::string_view key) const;
  std::vector<std::string> required_strings(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_strings(std::string_view key) const;
  // The array under `key` (required), each item checked by the caller.
  const json::array& required_array(std::string_view key) const;
  const json::array* optional_array(std::string_view key) const;

  // Requires the "kind" discriminator to equal `expected` when present;
  // `required_kind` makes its absence an error too.
  void expect_kind(std::string_view expected, bool required_kind = false) const;

 private:
  const json::object* object_;
  std::string path_;
};

// Writing: how many of `values` hold a value. An object is given its size
// before it is filled (`out.reserve(fixed + present(...))`): one grown a key
// at a time is reallocated at nearly every key.
template <class... T>
std::size_t present(const std::optional<T>&... values) {
  return (std::size_t{0} + ... + (values ? std::size_t{1} : std::size_t{0}));
}

// Writing: set `key` only when the optional holds a value.
template <class T>
void put_optional(json::object& out, std::string_view key, const std::optional<T>& value) {
  if (value) out[key] = json::value_from(*value);
}

json::array strings_to_json(const std::vector<std::string>& items);

}  // namespace tarn_agents::a2a::detail
