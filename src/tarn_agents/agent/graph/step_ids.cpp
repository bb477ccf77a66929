#include "tarn_agents/agent/graph/step_ids.hpp"

#include "tarn_agents/agent/graph_context_vars.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace tarn_agents::step_ids {

namespace json = boost::json;

namespace {

// "stp_" and 8 random hexadecimal digits.
std::string fallback_step_id() { return "stp_" + common::short_id(); }

// The counter with at least three digits.
std::string counter_text(std::int64_t counter) {
  std::string digits = std::to_string(counter);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

// Unicode lower-case form.
std::string lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower();
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// The name of a tool call or result: "unknown" when absent; a name that is
// not a text fails (the caller falls back to a random id).
std::string name_in(const json::object& record) {
  const auto* value = record.if_contains("name");
  if (!value) return "unknown";
  if (!value->is_string()) throw common::TypeError("tool name is not a text");
  return std::string(value->get_string());
}

}  // namespace

std::string tool_name_prefix(const std::string& tool_name) {
  static constexpr std::string_view DELEGATE = "delegate_to_";
  static constexpr std::string_view AGENT_SUFFIX = "Agent";
  static constexpr std::array<std::string_view, 4> GENERIC_PARTS{"tool", "generator", "calculator", "forecast"};

  if (tool_name.starts_with(DELEGATE)) {
    std::string rest = tool_name.substr(DELEGATE.size());
    if (rest.ends_with(AGENT_SUFFIX)) rest.resize(rest.size() - AGENT_SUFFIX.size());
    return common::utf8_cut(lower(rest), 4);
  }
  if (tool_name.find('_') != std::string::npos) {
    std::vector<std::string_view> parts;
    std::string_view rest = tool_name;
    for (auto pos = rest.find('_'); pos != std::string_view::npos; pos = rest.find('_')) {
      parts.push_back(rest.substr(0, pos));
      rest.remove_prefix(pos + 1);
    }
    parts.push_back(rest);
    for (auto part : parts) {
      if (std::find(GENERIC_PARTS.begin(), GENERIC_PARTS.end(), part) == GENERIC_PARTS.end())
        return common::utf8_cut(part, 4);
    }
    return common::utf8_cut(parts.front(), 4);
  }
  return common::utf8_cut(tool_name, 4);
}

std::string tool_call(const std::optional<json::object>& tool_info, std::int64_t counter) {
  const json::value* calls = tool_info ? tool_info->if_contains("tool_calls") : nullptr;
  if (!calls || !common::is_truthy(*calls)) return "tool_start_" + counter_text(counter);
  const json::array& list = calls->as_array();  // anything but a list fails
  if (list.size() == 1) return tool_name_prefix(name_in(list.front().as_object())) + "_start_" + counter_text(counter);
  std::string joined;
  for (const auto& call : list) joined += tool_name_prefix(name_in(call.as_object()));
  return common::utf8_cut(joined, 6) + "_parent_" + counter_text(counter);
}

std::string tool_result(const std::optional<json::object>& tool_info, std::int64_t counter) {
  if (!tool_info || tool_info->empty()) return "tool_done_" + counter_text(counter);
  return tool_name_prefix(name_in(*tool_info)) + "_done_" + counter_text(counter);
}

std::string next(aio::Context* context, const EventTypeField& event_type,
                 const std::optional<json::object>& tool_info) {
  try {
    if (!context) return fallback_step_id();
    std::optional<std::string> thread_id = THREAD_ID_CVAR.get(*context);
    if (!thread_id || thread_id->empty()) return fallback_step_id();
    std::shared_ptr<StepCounters> counters = STEP_COUNTER_CVAR.get(*context);
    if (!counters) {
      counters = std::make_shared<StepCounters>();
      STEP_COUNTER_CVAR.set(*context, counters);
    }
    const std::int64_t counter = counters->draw(*thread_id);
    // A text in place of a member has no format: the drawn value is spent.
    auto member = event_type.member();
    if (!member) return fallback_step_id();
    switch (*member) {
      case A2AStreamEventType::TOOL_CALL: return tool_call(tool_info, counter);
      case A2AStreamEventType::TOOL_RESULT: return tool_result(tool_info, counter);
      case A2AStreamEventType::FINAL_RESPONSE: return "final_" + counter_text(counter);
      case A2AStreamEventType::CONTENT_CHUNK: return "content_" + counter_text(counter);
      default: return std::string(value_of(*member)) + "_" + counter_text(counter);
    }
  } catch (const std::exception&) {
    return fallback_step_id();
  }
}

}  // namespace tarn_agents::step_ids
