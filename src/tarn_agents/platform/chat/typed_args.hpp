#pragma once
// Typed tool arguments: a struct described with Boost.Describe stands for a
// tool's argument map. Its JSON Schema is made from its fields and the
// model's arguments are read into it, so a tool function takes the struct:
//
//   enum class Unit { celsius, fahrenheit };
//   BOOST_DESCRIBE_ENUM(Unit, celsius, fahrenheit)
//
//   struct Forecast {
//     std::string city;
//     std::optional<Unit> unit;
//     static constexpr chat::FieldDescription field_descriptions[] = {{"city", "The city to look up."}};
//   };
//   BOOST_DESCRIBE_STRUCT(Forecast, (), (city, unit))
//
// Field types: bool ("boolean"), integers ("integer"), floating point
// ("number"), std::string ("string"), a described enum (its names as
// "enum"), std::vector ("array"), a described struct ("object"),
// std::optional (not required; null or absent reads as empty) and
// boost::json::value (any JSON). Every other field is required.

#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/chat/tool_output.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/mp11/algorithm.hpp>

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarn_agents::chat {

// The description of one field of an argument struct, listed in the struct's
// `static constexpr chat::FieldDescription field_descriptions[]`.
struct FieldDescription {
  std::string_view field;
  std::string_view text;
};

namespace typed_args {

// --- what the templates below share, compiled once (typed_args.cpp) --------

boost::json::object type_schema(std::string_view type);
// {"anyOf": [inner, {"type": "null"}], "default": null}: what may be left out.
boost::json::object optional_schema(boost::json::object inner);
// Sets each field's "description" in an object schema; ValueError naming the
// tool when a description names no field.
void describe_fields(std::string_view tool_name, boost::json::object& schema, const FieldDescription* begin,
                     const FieldDescription* end);

std::string field_path(const std::string& base, std::string_view field);
bool read_bool(const boost::json::value& value, const std::string& path);
std::int64_t read_signed(const boost::json::value& value, const std::string& path, std::int64_t min, std::int64_t max);
std::uint64_t read_unsigned(const boost::json::value& value, const std::string& path, std::uint64_t max);
// `max`: the largest finite value of the field's type.
double read_number(const boost::json::value& value, const std::string& path, double max);
std::string read_string(const boost::json::value& value, const std::string& path);
const boost::json::array& read_array(const boost::json::value& value, const std::string& path);
const boost::json::object& read_object(const boost::json::value& value, const std::string& path);
[[noreturn]] void fail_missing(const std::string& path);
[[noreturn]] void fail_choice(const std::string& path, const boost::json::array& names);

// --- the field kinds ---------------------------------------------------------

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
inline constexpr bool is_described_struct = boost::describe::has_describe_members<T>::value && std::is_class_v<T>;
template <class T>
inline constexpr bool is_described_enum = boost::describe::has_describe_enumerators<T>::value;
// A character is no number (std::int8_t and std::uint8_t are).
template <class T>
inline constexpr bool is_character = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                                     std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
                                     std::is_same_v<T, char32_t>;
template <class T>
inline constexpr bool is_field_kind =
    std::is_same_v<T, bool> || (std::is_integral_v<T> && !is_character<T>) || std::is_floating_point_v<T> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, boost::json::value> || is_described_enum<T> ||
    is_vector<T>::value || is_optional<T>::value || is_described_struct<T>;

template <class T>
using public_members = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;
template <class T, class Member>
using member_type = std::remove_cvref_t<decltype(std::declval<T&>().*Member::pointer)>;

template <class T>
boost::json::array enum_names() {
  boost::json::array names;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<T>>([&](auto e) { names.emplace_back(e.name); });
  return names;
}

// --- the schema of a type ----------------------------------------------------

template <class T>
boost::json::object schema_of(std::string_view tool_name);

template <class T>
boost::json::object object_schema(std::string_view tool_name) {
  boost::json::object properties;
  boost::json::array required;
  boost::mp11::mp_for_each<public_members<T>>([&](auto member) {
    using Field = member_type<T, decltype(member)>;
    properties[member.name] = schema_of<Field>(tool_name);
    if constexpr (!is_optional<Field>::value) required.emplace_back(member.name);
  });
  boost::json::object schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  if constexpr (requires { std::size(T::field_descriptions); }) {
    describe_fields(tool_name, schema, std::begin(T::field_descriptions), std::end(T::field_descriptions));
  }
  return schema;
}

template <class T>
boost::json::object schema_of(std::string_view tool_name) {
  static_assert(is_field_kind<T>,
                "a typed tool's field is bool, an integer, a floating-point number, std::string, a described enum, "
                "std::vector, std::optional, a described struct or boost::json::value");
  if constexpr (std::is_same_v<T, bool>) {
    return type_schema("boolean");
  } else if constexpr (std::is_integral_v<T>) {
    return type_schema("integer");
  } else if constexpr (std::is_floating_point_v<T>) {
    return type_schema("number");
  } else if constexpr (std::is_same_v<T, std::string>) {
    return type_schema("string");
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return {};
  } else if constexpr (is_described_enum<T>) {
    boost::json::object schema = type_schema("string");
    schema["enum"] = enum_names<T>();
    return schema;
  } else if constexpr (is_vector<T>::value) {
    boost::json::object schema = type_schema("array");
    schema["items"] = schema_of<typename T::value_type>(tool_name);
    return schema;
  } else if constexpr (is_optional<T>::value) {
    return optional_schema(schema_of<typename T::value_type>(tool_name));
  } else {
    return object_schema<T>(tool_name);
  }
}

// --- reading the arguments ---------------------------------------------------

template <class T>
T read(const boost::json::value& value, const std::string& path);

template <class T>
T read_fields(const boost::json::object& object, const std::string& path) {
  static_assert(std::is_default_constructible_v<T>, "a typed tool's argument struct is default-constructible");
  T out{};
  boost::mp11::mp_for_each<public_members<T>>([&](auto member) {
    using Field = member_type<T, decltype(member)>;
    const std::string at = field_path(path, member.name);
    const boost::json::value* given = object.if_contains(member.name);
    if (!given) {
      if constexpr (!is_optional<Field>::value) fail_missing(at);
      return;
    }
    out.*decltype(member)::pointer = read<Field>(*given, at);
  });
  return out;
}

template <class T>
T read(const boost::json::value& value, const std::string& path) {
  if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value, path);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<T>(read_signed(value, path, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(read_unsigned(value, path, std::numeric_limits<T>::max()));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(read_number(value, path, static_cast<double>(std::numeric_limits<T>::max())));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(value, path);
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return value;
  } else if constexpr (is_described_enum<T>) {
    const std::string name = read_string(value, path);
    std::optional<T> found;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<T>>([&](auto e) {
      if (!found && name == e.name) found = e.value;
    });
    if (!found) fail_choice(path, enum_names<T>());
    return *found;
  } else if constexpr (is_vector<T>::value) {
    const boost::json::array& items = read_array(value, path);
    T out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      out.push_back(read<typename T::value_type>(items[i], field_path(path, std::to_string(i))));
    return out;
  } else if constexpr (is_optional<T>::value) {
    if (value.is_null()) return std::nullopt;
    return read<typename T::value_type>(value, path);
  } else {
    return read_fields<T>(read_object(value, path), path);
  }
}

// --- the tool function -------------------------------------------------------

// The argument struct of a tool function `F(Args)` or `F(Args, const
// RunConfig&)` (a function, a function pointer or a lambda), whether it takes
// the run configuration, and its result.
template <class R, class... A>
struct signature_of {};
template <class R, class A>
struct signature_of<R, A> {
  using args = std::remove_cvref_t<A>;
  using result = R;
  static constexpr bool takes_config = false;
};
template <class R, class A>
struct signature_of<R, A, const RunConfig&> : signature_of<R, A> {
  static constexpr bool takes_config = true;
};

template <class F, class = void>
struct function_signature {};
template <class F>
struct function_signature<F, std::void_t<decltype(&F::operator())>> : function_signature<decltype(&F::operator())> {};
template <class R, class... A>
struct function_signature<R (*)(A...)> : signature_of<R, A...> {};
template <class R, class... A>
struct function_signature<R (*)(A...) noexcept> : signature_of<R, A...> {};
template <class C, class R, class... A>
struct function_signature<R (C::*)(A...) const> : signature_of<R, A...> {};
template <class C, class R, class... A>
struct function_signature<R (C::*)(A...) const noexcept> : signature_of<R, A...> {};

template <class T>
struct awaitable_result {
  using type = void;
};
template <class T>
struct awaitable_result<aio::awaitable<T>> {
  using type = T;
};

// What a typed tool's function may be: it takes a described struct (and
// optionally the run configuration) and gives what converts to a
// ToolOutput, at once or as an awaitable.
template <class F>
concept TypedToolFunction = requires {
  typename function_signature<std::decay_t<F>>::args;
} && is_described_struct<typename function_signature<std::decay_t<F>>::args>;

template <class F>
using args_of = typename function_signature<F>::args;

// Reads the arguments and runs the function; the function's own coroutine
// frame may hold references to the struct, which lives in this frame.
template <class F>
aio::awaitable<ToolOutput> call(const F& function, boost::json::object raw, const RunConfig& config) {
  using Signature = function_signature<F>;
  using Result = typename Signature::result;
  args_of<F> args = read_fields<args_of<F>>(raw, "");
  if constexpr (std::is_convertible_v<Result, ToolOutput>) {
    if constexpr (Signature::takes_config) {
      ToolOutput output = function(std::move(args), config);
      co_return output;
    } else {
      ToolOutput output = function(std::move(args));
      co_return output;
    }
  } else {
    static_assert(std::is_convertible_v<typename awaitable_result<Result>::type, ToolOutput>,
                  "a typed tool's function returns a ToolOutput (or what converts to one), or an awaitable of it");
    if constexpr (Signature::takes_config) {
      ToolOutput output = co_await function(std::move(args), config);
      co_return output;
    } else {
      ToolOutput output = co_await function(std::move(args));
      co_return output;
    }
  }
}

}  // namespace typed_args
}  // namespace tarn_agents::chat
