#include "tarn_agents/platform/a2a/detail/json_fields.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"

namespace tarn_agents::a2a::detail {

using common::ValidationError;

std::string join_path(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  std::string out(parent);
  out += '.';
  out += key;
  return out;
}

std::string item_path(std::string_view parent, std::size_t index) {
  return std::string(parent) + "[" + std::to_string(index) + "]";
}

FieldReader::FieldReader(const json::value& value, std::string path) : path_(std::move(path)) {
  object_ = value.if_object();
  if (!object_) throw ValidationError(path_, "must be an object");
}

const json::value* FieldReader::find(std::string_view key) const {
  const json::value* v = object_->if_contains(key);
  if (!v || v->is_null()) return nullptr;
  return v;
}

const json::value& FieldReader::required(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) throw ValidationError(path_of(key), "field required");
  return *v;
}

std::string FieldReader::required_string(std::string_view key) const {
  const json::value& v = required(key);
  if (!v.is_string()) throw ValidationError(path_of(key), "must be a string");
  return std::string(v.get_string());
}

std::optional<std::string> FieldReader::optional_string(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw ValidationError(path_of(key), "must be a string");
  return std::string(v->get_string());
}

bool FieldReader::required_bool(std::string_view key) const {
  const json::value& v = required(key);
  if (!v.is_bool()) throw ValidationError(path_of(key), "must be a boolean");
  return v.get_bool();
}

std::optional<bool> FieldReader::optional_bool(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_bool()) throw ValidationError(path_of(key), "must be a boolean");
  return v->get_bool();
}

std::optional<std::int64_t> FieldReader::optional_int(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->get_uint64());
  throw ValidationError(path_of(key), "must be an integer");
}

// A free-form object (metadata, data) is kept as sent, except a number
// beyond a double, which no JSON could carry back: it is refused, named.
static json::object checked_object(const json::value& v, const std::string& path) {
  if (!v.is_object()) throw ValidationError(path, "must be an object");
  if (auto bad = common::find_number_out_of_range(v, path))
    throw ValidationError(*bad, "number out of range (beyond a double)");
  return v.get_object();
}

json::object FieldReader::required_object(std::string_view key) const {
  return checked_object(required(key), path_of(key));
}

std::optional<json::object> FieldReader::optional_object(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) return std::nullopt;
  return checked_object(*v, path_of(key));
}

static std::vector<std::string> read_strings(const json::value& v, const std::string& path) {
  if (!v.is_array()) throw ValidationError(path, "must be a list");
  std::vector<std::string> out;
  const auto& arr = v.get_array();
  out.reserve(arr.size());
  for (std::size_t i = 0; i < arr.size(); ++i) {
    if (!arr[i].is_string()) throw ValidationError(item_path(path, i), "must be a string");
    out.emplace_back(arr[i].get_string());
  }
  return out;
}

std::vector<std::string> FieldReader::required_strings(std::string_view key) const {
  return read_strings(required(key), path_of(key));
}

std::optional<std::vector<std::string>> FieldReader::optional_strings(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) return std::nullopt;
  return read_strings(*v, path_of(key));
}

const json::array& FieldReader::required_array(std::string_view key) const {
  const json::value& v = required(key);
  if (!v.is_array()) throw ValidationError(path_of(key), "must be a list");
  return v.get_array();
}

const json::array* FieldReader::optional_array(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) return nullptr;
  if (!v->is_array()) throw ValidationError(path_of(key), "must be a list");
  return &v->get_array();
}

void FieldReader::expect_kind(std::string_view expected, bool required_kind) const {
  const json::value* v = find("kind");
  if (!v) {
    if (required_kind) throw ValidationError(path_of("kind"), "field required");
    return;
  }
  if (!v->is_string() || v->get_string() != expected)
    throw ValidationError(path_of("kind"), "must be \"" + std::string(expected) + "\"");
}

json::array strings_to_json(const std::vector<std::string>& items) {
  json::array out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s);
  return out;
}

}  // namespace tarn_agents::a2a::detail
