#include "tarn_agents/a2a/server/detail/event_metadata.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <iterator>

namespace tarn_agents {

namespace json = boost::json;

namespace {

constexpr std::string_view COPIED_FIELDS[] = {"tool_info", "step_usage", "total_usage", "thinking_and_activity_info"};

}  // namespace

json::object prepare_event_metadata(const A2AStreamRecord& chunk, const std::optional<json::object>& metadata) {
  json::object out;
  if (metadata && !metadata->empty()) out = *metadata;
  // The record's own metadata is read where the record keeps it when it is a
  // map (the usual case), copied otherwise.
  const json::object* own_map = record_metadata_map(chunk);
  const json::value own = own_map ? json::value(nullptr) : record_get(chunk, "metadata");
  // Room for every key added here and for the "time" an update adds: an
  // object grown a key at a time is reallocated at nearly every key.
  out.reserve(out.size() + (own_map ? own_map->size() : 0) + 1 + std::size(COPIED_FIELDS) + 1);
  if (own_map) {
    update_from_mapping(out, *own_map);
  } else if (common::is_truthy(own)) {
    update_from_mapping(out, own);
  }
  if (auto references = record_references_for_metadata(chunk)) out["references"] = std::move(*references);
  for (auto key : COPIED_FIELDS) {
    json::value value = record_get(chunk, key);
    if (common::is_truthy(value)) out[key] = std::move(value);
  }
  return out;
}

std::string tool_result_status_message(const A2AStreamRecord& chunk) {
  json::value tool_info = record_get(chunk, "tool_info");
  if (common::is_truthy(tool_info)) {
    if (!tool_info.is_object())
      throw common::TypeError("'tool_info' must be a map, got " + common::py_type_name(tool_info));
    const json::value* name = tool_info.get_object().if_contains("name");
    if (name && common::is_truthy(*name)) return "Completed " + common::py_str(*name);
  }
  return record_content_text(chunk);
}

}  // namespace tarn_agents
