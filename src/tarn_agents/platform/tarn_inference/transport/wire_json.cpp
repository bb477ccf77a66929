#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

#include <algorithm>
#include <cstdint>

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

namespace tarn_agents::tarn_inference::transport {

namespace json = boost::json;

namespace {

// Answers that are not what was asked for are shown only in part, and
// without the credentials the library holds.
constexpr std::size_t PREVIEW_CODE_POINTS = 500;

std::string preview(std::string_view text) { return common::redacted_excerpt(text, PREVIEW_CODE_POINTS); }

}  // namespace

json::object parse_object(std::string_view text, std::string_view what) {
  boost::system::error_code ec;
  auto value = common::parse_json(text, ec);
  if (ec && !common::utf8_is_valid(text)) value = common::parse_json(common::utf8_sanitize(text), ec);
  if (ec || !value.is_object()) {
    throw common::ValueError(std::string(what) + " is not a JSON object: " + preview(text));
  }
  return std::move(value.as_object());
}

ToolArguments tool_arguments(std::string_view text, const std::string& tool_name, std::string_view cause) {
  ToolArguments out;
  if (text.empty()) return out;
  boost::system::error_code ec;
  auto value = common::parse_json(text, ec);
  if (!ec && value.is_object()) {
    out.args = std::move(value.as_object());
    return out;
  }
  out.error = "The model called tool '" + tool_name + "' with arguments that are not a JSON object" +
              std::string(cause) + ": " + preview(text);
  return out;
}

std::string text_at(const json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::int64_t count_at(const json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (!v) return 0;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v->as_uint64(), INT64_MAX));
  if (v->is_double()) {
    // A count the peer wrote as a float; beyond the range (or NaN) it counts as nothing.
    const double d = v->as_double();
    return d > -9.2e18 && d < 9.2e18 ? static_cast<std::int64_t>(d) : 0;
  }
  return 0;
}

const json::object* object_at(const json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

}  // namespace tarn_agents::tarn_inference::transport
