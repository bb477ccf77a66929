#include "tarn_agents/agent/step_ids.hpp"

#include "tarn_agents/agent/graph_context_vars.hpp"
#include "tarn_agents/utils/metadata_vocabulary.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <boost/json/array.hpp>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tarn_agents::step_ids {

namespace json = boost::json;

namespace {

using NamePrefix = std::string (*)(const std::string&);

// The counter with at least three digits.
std::string counter_text(std::int64_t counter) {
  std::string digits = std::to_string(counter);
  if (counter >= 0 && digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

// Unicode lower case (full case mapping, root locale, so the process's
// locale never changes an id).
std::string lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// The sub-agent's name of a delegation tool ("delegate_to_WeatherAgent":
// "weat"), or none for another tool.
std::optional<std::string> delegated_agent_prefix(const std::string& tool_name) {
  static constexpr std::string_view AGENT_SUFFIX = "Agent";
  if (!tool_name.starts_with(DELEGATE_PREFIX)) return std::nullopt;
  std::string rest = tool_name.substr(DELEGATE_PREFIX.size());
  if (rest.ends_with(AGENT_SUFFIX)) rest.resize(rest.size() - AGENT_SUFFIX.size());
  return common::utf8_cut(lower(rest), 4);
}

// The name of a tool call or result: "unknown" when absent; a name that is
// not a text fails (the caller falls back to a random id).
std::string name_in(const json::object& record) {
  const auto* value = record.if_contains("name");
  if (!value) return "unknown";
  if (!value->is_string()) throw common::TypeError("tool name is not a text");
  return std::string(value->get_string());
}

// A tool call's step id: `one_call` after the call's name prefix for one
// call, "_parent_" after the joined prefixes for several, `no_calls` alone
// when the tool information has no calls. Calls that are not a list of maps
// fail.
std::string calls_step_id(const std::optional<json::object>& tool_info, std::int64_t counter, NamePrefix prefix,
                          std::string_view one_call, std::string_view no_calls) {
  const std::string number = counter_text(counter);
  const json::value* calls = tool_info ? tool_info->if_contains("tool_calls") : nullptr;
  if (!calls || !common::is_truthy(*calls)) return std::string(no_calls) + number;
  const json::array& list = calls->as_array();
  if (list.size() == 1) return prefix(name_in(list.front().as_object())) + std::string(one_call) + number;
  std::string joined;
  for (const auto& call : list) joined += prefix(name_in(call.as_object()));
  return common::utf8_cut(joined, 6) + "_parent_" + number;
}

}  // namespace

std::string tool_name_prefix(const std::string& tool_name) {
  static constexpr std::array<std::string_view, 4> GENERIC_PARTS{"tool", "generator", "calculator", "forecast"};

  if (auto agent = delegated_agent_prefix(tool_name)) return *agent;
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

std::string delegated_tool_name_prefix(const std::string& tool_name) {
  if (auto agent = delegated_agent_prefix(tool_name)) return *agent;
  return common::utf8_cut(tool_name, 4);
}

std::string tool_call(const std::optional<json::object>& tool_info, std::int64_t counter) {
  return calls_step_id(tool_info, counter, tool_name_prefix, "_start_", "tool_start_");
}

std::string tool_result(const std::optional<json::object>& tool_info, std::int64_t counter) {
  if (!tool_info || tool_info->empty()) return "tool_done_" + counter_text(counter);
  return tool_name_prefix(name_in(*tool_info)) + "_done_" + counter_text(counter);
}

std::string delegated_tool_call(const std::optional<json::object>& tool_info, std::int64_t counter) {
  return calls_step_id(tool_info, counter, delegated_tool_name_prefix, "_call_", "delegate_call_");
}

std::string random(std::string_view prefix) { return std::string(prefix) + common::short_id(); }

std::string next(aio::Context* context, const EventTypeField& event_type,
                 const std::optional<json::object>& tool_info) {
  try {
    if (!context) return random("stp_");
    std::optional<std::string> thread_id = THREAD_ID_CVAR.get(*context);
    if (!thread_id || thread_id->empty()) return random("stp_");
    std::shared_ptr<StepCounters> counters = STEP_COUNTER_CVAR.get(*context);
    if (!counters) {
      counters = std::make_shared<StepCounters>();
      STEP_COUNTER_CVAR.set(*context, counters);
    }
    const std::int64_t counter = counters->draw(*thread_id);
    // A text in place of a member has no format: the drawn value is spent.
    auto member = event_type.member();
    if (!member) return random("stp_");
    switch (*member) {
      case A2AStreamEventType::TOOL_CALL: return tool_call(tool_info, counter);
      case A2AStreamEventType::TOOL_RESULT: return tool_result(tool_info, counter);
      case A2AStreamEventType::FINAL_RESPONSE: return "final_" + counter_text(counter);
      case A2AStreamEventType::CONTENT_CHUNK: return "content_" + counter_text(counter);
      default: return std::string(value_of(*member)) + "_" + counter_text(counter);
    }
  } catch (const std::exception&) {
    return random("stp_");
  }
}

}  // namespace tarn_agents::step_ids
