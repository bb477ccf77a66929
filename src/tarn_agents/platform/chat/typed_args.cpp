#include "tarn_agents/platform/chat/typed_args.hpp"

#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_number.hpp"

#include <cmath>

namespace tarn_agents::chat::typed_args {

namespace json = boost::json;

json::object type_schema(std::string_view type) { return json::object{{"type", type}}; }

json::object optional_schema(json::object inner) {
  json::array choices{std::move(inner), json::object{{"type", "null"}}};
  return json::object{{"anyOf", std::move(choices)}, {"default", nullptr}};
}

void describe_fields(std::string_view tool_name, json::object& schema, const FieldDescription* begin,
                     const FieldDescription* end) {
  json::object& properties = schema.at("properties").as_object();
  for (const FieldDescription* d = begin; d != end; ++d) {
    json::value* field = properties.if_contains(d->field);
    if (!field) {
      throw common::ValueError("Tool '" + std::string(tool_name) + "': a field description names \"" +
                               std::string(d->field) + "\", which is not a field of its arguments");
    }
    field->as_object()["description"] = d->text;
  }
}

std::string field_path(const std::string& base, std::string_view field) {
  return base.empty() ? std::string(field) : base + "." + std::string(field);
}

namespace {

[[noreturn]] void fail_type(const std::string& path, std::string_view type) {
  throw common::ValidationError(path, expected_type_message(type));
}

}  // namespace

void fail_missing(const std::string& path) { throw common::ValidationError(path, FIELD_REQUIRED_MESSAGE); }

void fail_choice(const std::string& path, const json::array& names) {
  throw common::ValidationError(path, expected_choice_message(names));
}

bool read_bool(const json::value& value, const std::string& path) {
  if (!value.is_bool()) fail_type(path, "boolean");
  return value.get_bool();
}

std::int64_t read_signed(const json::value& value, const std::string& path, std::int64_t min, std::int64_t max) {
  std::int64_t n = 0;
  if (value.is_int64()) {
    n = value.get_int64();
  } else if (value.is_uint64()) {
    if (value.get_uint64() > static_cast<std::uint64_t>(max))
      throw common::ValidationError(path, "Input should be less than or equal to " + std::to_string(max));
    return static_cast<std::int64_t>(value.get_uint64());
  } else {
    fail_type(path, "integer");
  }
  if (n < min) throw common::ValidationError(path, "Input should be greater than or equal to " + std::to_string(min));
  if (n > max) throw common::ValidationError(path, "Input should be less than or equal to " + std::to_string(max));
  return n;
}

std::uint64_t read_unsigned(const json::value& value, const std::string& path, std::uint64_t max) {
  std::uint64_t n = 0;
  if (value.is_uint64()) {
    n = value.get_uint64();
  } else if (value.is_int64()) {
    if (value.get_int64() < 0) throw common::ValidationError(path, "Input should be greater than or equal to 0");
    n = static_cast<std::uint64_t>(value.get_int64());
  } else {
    fail_type(path, "integer");
  }
  if (n > max) throw common::ValidationError(path, "Input should be less than or equal to " + std::to_string(max));
  return n;
}

double read_number(const json::value& value, const std::string& path, double max) {
  if (!value.is_number()) fail_type(path, "number");
  const double n = value.to_number<double>();
  // A number past the field's type would be read as infinity.
  if (std::isnan(n)) throw common::ValidationError(path, "Input should be a finite number");
  if (n > max) throw common::ValidationError(path, "Input should be less than or equal to " + common::float_repr(max));
  if (n < -max) throw common::ValidationError(path, "Input should be greater than or equal to " + common::float_repr(-max));
  return n;
}

std::string read_string(const json::value& value, const std::string& path) {
  if (!value.is_string()) fail_type(path, "string");
  return std::string(value.get_string());
}

const json::array& read_array(const json::value& value, const std::string& path) {
  if (!value.is_array()) fail_type(path, "array");
  return value.get_array();
}

const json::object& read_object(const json::value& value, const std::string& path) {
  if (!value.is_object()) fail_type(path, "object");
  return value.get_object();
}

}  // namespace tarn_agents::chat::typed_args
