#include "tarn_agents/utils/token_usage_helper.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/graph/state.hpp"

#include <array>

namespace tarn_agents {
namespace {

constexpr std::array<std::string_view, 3> kCountKeys{"input_tokens", "output_tokens", "total_tokens"};
constexpr std::array<std::string_view, 2> kDetailKeys{"input_token_details", "output_token_details"};

// Python-like addition of two counts: integers stay integers.
boost::json::value add_counts(const boost::json::value& a, const boost::json::value& b) {
  auto as_number = [](const boost::json::value& v) -> const boost::json::value& {
    if (!v.is_number() && !v.is_bool()) {
      throw common::TypeError("a token count must be a number, got " + common::py_type_name(v));
    }
    return v;
  };
  auto to_int = [](const boost::json::value& v) -> std::optional<std::int64_t> {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64()) return static_cast<std::int64_t>(v.get_uint64());
    if (v.is_bool()) return v.get_bool() ? 1 : 0;
    return std::nullopt;
  };
  const auto& x = as_number(a);
  const auto& y = as_number(b);
  auto ix = to_int(x), iy = to_int(y);
  if (ix && iy) return *ix + *iy;
  auto dx = ix ? static_cast<double>(*ix) : x.as_double();
  auto dy = iy ? static_cast<double>(*iy) : y.as_double();
  return dx + dy;
}

const boost::json::object* detail_map(const UsageRecord& record, std::string_view key) {
  auto* v = record.if_contains(key);
  if (!v || v->is_null()) return nullptr;
  if (!v->is_object()) {
    throw common::TypeError(std::string(key) + " must be a map, not " + common::py_type_name(*v));
  }
  return &v->get_object();
}

std::optional<UsageRecord> usage_entry(const boost::json::value* entry) {
  if (entry && entry->is_object()) return entry->get_object();
  return std::nullopt;
}

// The "usage_metadata" entry in a message record's "response_metadata", or
// null when the item is no map or its response metadata is missing or no map.
const boost::json::value* usage_in_message_record(const boost::json::value& message) {
  const auto* record = message.if_object();
  const auto* metadata = record ? record->if_contains("response_metadata") : nullptr;
  if (!metadata || !metadata->is_object()) return nullptr;
  return metadata->get_object().if_contains(USAGE_METADATA_KEY);
}

}  // namespace

boost::json::object _merge_token_details(const boost::json::object& current, const boost::json::object& new_details) {
  boost::json::object out;
  out.reserve(current.size() + new_details.size());
  for (const auto& [key, value] : current) out[key] = value;
  for (const auto& [key, value] : new_details) {
    auto* existing = out.if_contains(key);
    out[key] = existing ? add_counts(*existing, value) : add_counts(boost::json::value(0), value);
  }
  // Counts of the current side that the new side lacks are normalised the same way.
  for (auto& [key, value] : out) {
    if (!new_details.contains(key)) value = add_counts(value, boost::json::value(0));
  }
  return out;
}

namespace {

UsageRecord sum_usage(const UsageRecord& cur, const UsageRecord& add) {
  UsageRecord out;
  out.reserve(kCountKeys.size() + kDetailKeys.size());
  for (auto key : kCountKeys) {
    auto* a = cur.if_contains(key);
    auto* b = add.if_contains(key);
    out[key] = add_counts(a ? *a : boost::json::value(0), b ? *b : boost::json::value(0));
  }
  static const common::NoDestructor<boost::json::object> kEmpty;
  for (auto key : kDetailKeys) {
    auto* a = detail_map(cur, key);
    auto* b = detail_map(add, key);
    if ((a && !a->empty()) || (b && !b->empty())) out[key] = _merge_token_details(a ? *a : *kEmpty, b ? *b : *kEmpty);
  }
  return out;
}

}  // namespace

std::optional<UsageRecord> add_usage_metadata(const std::optional<UsageRecord>& cur_accumulated_token_usage,
                                              const std::optional<UsageRecord>& new_token_usage) {
  if (!cur_accumulated_token_usage) return new_token_usage;
  if (!new_token_usage) return cur_accumulated_token_usage;
  return sum_usage(*cur_accumulated_token_usage, *new_token_usage);
}

const UsageRecord* usage_of_ai_message(const chat::Message& ai_message) {
  if (ai_message.usage_metadata && !ai_message.usage_metadata->empty()) return &*ai_message.usage_metadata;
  return nullptr;
}

boost::json::object extract_and_update_token_usage_from_ai_message(const chat::Message& ai_message) {
  boost::json::object out;
  if (const UsageRecord* usage = usage_of_ai_message(ai_message)) out.emplace(TOTAL_USAGE_KEY, *usage);
  return out;
}

std::optional<UsageRecord> extract_token_usage_from_tool_output(const chat::ToolOutput& tool_output) {
  if (tool_output.is_command()) return extract_token_usage_from_command(tool_output.command());
  if (tool_output.is_object()) return usage_entry(tool_output.json().get_object().if_contains(USAGE_METADATA_KEY));
  return std::nullopt;
}

std::optional<UsageRecord> extract_token_usage_from_command(const chat::Command& command) {
  const auto& update = command.update;
  if (auto* entry = update.if_contains(USAGE_METADATA_KEY)) return usage_entry(entry);
  // The tool's messages are read leniently: what the normalisation accepts
  // (or ignores) must not fail the call here.
  const auto* messages = update.if_contains("messages");
  if (!messages || !messages->is_array()) return std::nullopt;
  std::optional<UsageRecord> total;
  for (const auto& message : messages->get_array()) {
    if (const auto* usage = usage_in_message_record(message)) total = add_usage_metadata(total, usage_entry(usage));
  }
  return total;
}

std::optional<UsageRecord> extract_token_usage_from_agent_response(const graph::Value& agent_response) {
  if (auto* state = agent_response.get_if<graph::State>()) {
    auto* final_state = state->find("full_final_state");
    if (!final_state || final_state->is_none()) return std::nullopt;
    if (auto* inner = final_state->get_if<graph::State>()) {
      auto* usage = inner->find(TOTAL_USAGE_KEY);
      if (!usage) return std::nullopt;
      if (auto* record = usage->get_if<boost::json::object>()) return *record;
      return std::nullopt;
    }
    if (auto* inner = final_state->get_if<boost::json::object>()) return usage_entry(inner->if_contains(TOTAL_USAGE_KEY));
    return std::nullopt;
  }
  if (auto* record = agent_response.get_if<boost::json::object>()) {
    auto* final_state = record->if_contains("full_final_state");
    if (!final_state || !final_state->is_object()) return std::nullopt;
    return usage_entry(final_state->get_object().if_contains(TOTAL_USAGE_KEY));
  }
  return std::nullopt;
}

graph::Value reduce_total_usage(graph::Value current, const graph::Value& written) {
  // The record a value holds, or null for none.
  auto as_record = [](const graph::Value& v) -> const UsageRecord* {
    if (v.is_none()) return nullptr;
    if (auto* record = v.get_if<boost::json::object>()) return record;
    if (auto* json = v.get_if<boost::json::value>(); json && json->is_null()) return nullptr;
    throw common::TypeError("a usage record must be a map, not " + v.type_name());
  };
  const UsageRecord* cur = as_record(current);
  const UsageRecord* add = as_record(written);
  // A record alone is kept as it is: values are shared and never changed.
  if (!cur && !add) return graph::Value();
  if (!add) return current;
  if (!cur) return written;
  return graph::Value(boost::json::value(sum_usage(*cur, *add)));
}

}  // namespace tarn_agents
