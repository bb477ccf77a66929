#include "tarn_agents/agent/graph/base_langgraph_agent_detail.hpp"

#include "tarn_agents/utils/logging/logger_manager.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <unicode/unistr.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace tarn_agents::graph_agent_detail {

namespace json = boost::json;

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.agent.base_langgraph_agent");
  return instance;
}

std::string agent_prefix(const std::string& name) { return "Agent '" + name + "': "; }

std::string error_message(const std::exception_ptr& error) { return common::exception_message(error, ""); }

std::string text_form(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  return common::py_str(value);
}

namespace {

int checked_int(long double value, std::string_view field) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw common::ValueError(std::string(field) + ": integer out of range");
  return static_cast<int>(value);
}

}  // namespace

int to_int(const json::value& value, std::string_view field) {
  switch (value.kind()) {
    case json::kind::int64: return checked_int(static_cast<long double>(value.get_int64()), field);
    case json::kind::uint64: return checked_int(static_cast<long double>(value.get_uint64()), field);
    case json::kind::bool_: return value.get_bool() ? 1 : 0;
    case json::kind::double_: {
      double d = value.get_double();
      if (!std::isfinite(d)) throw common::ValueError(std::string(field) + ": cannot convert " + common::py_str(value) + " to an integer");
      return checked_int(std::trunc(d), field);
    }
    case json::kind::string: {
      std::string_view text = value.get_string();
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
      std::string_view digits = text;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      long long parsed = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw common::ValueError(std::string(field) + ": invalid integer " +
                                 common::py_repr_string(std::string(value.get_string())));
      return checked_int(static_cast<long double>(parsed), field);
    }
    default:
      throw common::TypeError(std::string(field) + ": expected an integer, got " + common::py_type_name(value));
  }
}

std::string lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower();
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::optional<json::value> json_of(const graph::Value& value) {
  if (value.is_none()) return json::value(nullptr);
  if (auto* v = value.get_if<json::value>()) return *v;
  if (auto* s = value.get_if<std::string>()) return json::value(*s);
  if (auto* b = value.get_if<bool>()) return json::value(*b);
  if (auto* i = value.get_if<int>()) return json::value(*i);
  if (auto* l = value.get_if<std::int64_t>()) return json::value(*l);
  if (auto* d = value.get_if<double>()) return json::value(*d);
  return std::nullopt;
}

const chat::Messages* state_messages(const graph::State& state) { return state.get_if<chat::Messages>("messages"); }

References state_references(const graph::State& state) {
  const graph::Value* value = state.find("references");
  if (!value || value->is_none()) return {};
  if (auto* refs = value->get_if<References>()) return *refs;
  if (auto* list = value->get_if<json::array>()) return references_from_json(*list);
  if (auto* chunks = value->get_if<std::vector<tarn_core::ChunkPtr>>())
    return References(chunks->begin(), chunks->end());
  // Not a list: read as no references, so that a stray value in the state
  // never ends a stream.
  logger().debug("State 'references' is not a list (" + value->type_name() + "); no references taken");
  return {};
}

}  // namespace tarn_agents::graph_agent_detail
