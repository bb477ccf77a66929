#include "tarn_agents/config/record_fields.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::record_fields {

std::string path_of(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return std::string(parent) + "." + std::string(key);
}

std::string read_string(const json::value& value, const std::string& path) {
  if (!value.is_string()) throw common::ValidationError(path, "Input should be a valid string");
  return std::string(value.get_string());
}

std::optional<std::string> read_optional_string(const json::value& value, const std::string& path) {
  if (value.is_null()) return std::nullopt;
  return read_string(value, path);
}

double read_float(const json::value& value, const std::string& path) {
  if (value.is_double()) return value.get_double();
  if (value.is_int64()) return static_cast<double>(value.get_int64());
  if (value.is_uint64()) return static_cast<double>(value.get_uint64());
  throw common::ValidationError(path, "Input should be a valid number");
}

bool read_bool(const json::value& value, const std::string& path) {
  if (!value.is_bool()) throw common::ValidationError(path, "Input should be a valid boolean");
  return value.get_bool();
}

std::optional<json::object> read_optional_object(const json::value& value, const std::string& path) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) throw common::ValidationError(path, "Input should be a valid dictionary");
  return value.get_object();
}

std::optional<std::vector<std::string>> read_optional_string_list(const json::value& value,
                                                                  const std::string& path) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) throw common::ValidationError(path, "Input should be a valid list");
  std::vector<std::string> items;
  const auto& array = value.get_array();
  items.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    items.push_back(read_string(array[i], path + "[" + std::to_string(i) + "]"));
  }
  return items;
}

void put(json::object& out, std::string_view key, std::optional<json::value> value, const DumpOptions& options) {
  if (options.exclude.count(key) != 0) return;
  if (!value && options.exclude_none) return;
  out[key] = value ? std::move(*value) : json::value(nullptr);
}

}  // namespace tarn_agents::record_fields
