#include "tarn_agents/utils/langgraph/tool_output.hpp"

#include <algorithm>
#include <exception>

#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

namespace tarn_agents {

bool ToolOutput::is_expired(std::chrono::system_clock::duration max_age, ToolOutputTime now) const {
  return now - timestamp > max_age;
}

bool ToolOutput::is_expired(std::chrono::system_clock::duration max_age) const {
  return is_expired(max_age, std::chrono::system_clock::now());
}

std::string shorten_preview(std::string text, int max_length) {
  const auto length = static_cast<std::int64_t>(common::utf8_length(text));
  if (length <= max_length) return text;
  const std::int64_t keep = max_length >= 0 ? max_length : std::max<std::int64_t>(0, length + max_length);
  return common::utf8_cut(text, static_cast<std::size_t>(keep)) + "...";
}

std::optional<std::string> ToolOutput::get_data_preview(int max_length, BaseStorageProvider* storage_provider,
                                                        const std::optional<std::string>& thread_id) const {
  if (!is_metadata_only()) return shorten_preview(common::py_str(data), max_length);
  if (storage_provider == nullptr || !thread_id) return std::nullopt;
  try {
    const boost::json::value stored = storage_provider->retrieve(*thread_id + ":" + call_id);
    return shorten_preview(common::py_str(stored), max_length);
  } catch (...) {
    // A preview is best effort: data that cannot be read show no preview.
    return std::nullopt;
  }
}

ToolOutput ToolOutput::with_data(boost::json::value new_data) const {
  ToolOutput copy = *this;
  copy.data = std::move(new_data);
  return copy;
}

}  // namespace tarn_agents
