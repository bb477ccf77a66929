// The summary of a thread's stored outputs that the model is shown.

#include <algorithm>

#include <boost/json/array.hpp>

#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/utils/langgraph/tool_output_constants.hpp"
#include "tarn_agents/utils/langgraph/detail/tool_output_index.hpp"
#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"

namespace tarn_agents {

namespace {

// How many of `count` items a Python slice [:max_entries] keeps.
std::size_t kept_entries(std::size_t count, int max_entries) {
  if (max_entries >= 0) return std::min(count, static_cast<std::size_t>(max_entries));
  const auto dropped = static_cast<std::size_t>(-static_cast<std::int64_t>(max_entries));
  return dropped >= count ? 0 : count - dropped;
}

void put_if_not_empty(boost::json::object& entry, std::string_view key, const std::optional<std::string>& text) {
  if (text && !text->empty()) entry.emplace(key, *text);
}

}  // namespace

std::string ToolOutputManager::generate_summary(std::string_view thread_id, int max_entries) {
  std::lock_guard lock(lock_);
  std::vector<const ToolOutput*> records = records_->thread_records(thread_id);
  // Newest first; equal timestamps keep the order in which they were stored.
  std::stable_sort(records.begin(), records.end(),
                   [](const ToolOutput* a, const ToolOutput* b) { return a->timestamp > b->timestamp; });
  records.resize(kept_entries(records.size(), max_entries));

  const std::optional<std::string> thread(std::in_place, thread_id);
  boost::json::array entries;
  entries.reserve(records.size());
  for (const ToolOutput* record : records) {
    boost::json::object entry;
    entry.emplace("reference", std::string(TOOL_OUTPUT_REFERENCE_PREFIX) + record->call_id);
    entry.emplace("tool", record->tool_name);
    put_if_not_empty(entry, "description", record->data_description);
    put_if_not_empty(entry, "agent", record->agent_name);
    put_if_not_empty(entry, "data_preview",
                     record->get_data_preview(DATA_PREVIEW_TRUNCATION_LENGTH, storage_provider_.get(), thread));
    entries.emplace_back(std::move(entry));
  }
  return common::dumps(entries, {.indent = 2});
}

}  // namespace tarn_agents
