#pragma once
// Reading and writing the fields of the agent configuration records. Readers
// throw common::ValidationError naming the field (a dotted path for nested
// records, "[i]" for list items); a JSON null reads as an absent value.

#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents {

// Options of a record's conversion to a map.
struct DumpOptions {
  bool exclude_none = false;                     // leave out fields whose value is none
  std::set<std::string, std::less<>> exclude{};  // leave out these field names
};

namespace record_fields {

namespace json = boost::json;

std::string path_of(std::string_view parent, std::string_view key);

std::string read_string(const json::value& value, const std::string& path);
std::optional<std::string> read_optional_string(const json::value& value, const std::string& path);
// A whole number is taken as a float.
double read_float(const json::value& value, const std::string& path);
bool read_bool(const json::value& value, const std::string& path);
std::optional<json::object> read_optional_object(const json::value& value, const std::string& path);
std::optional<std::vector<std::string>> read_optional_string_list(const json::value& value, const std::string& path);

// Writes `key` into `out` unless the options leave it out; `value` is none
// when it is empty.
void put(json::object& out, std::string_view key, std::optional<json::value> value, const DumpOptions& options);

}  // namespace record_fields
}  // namespace tarn_agents
