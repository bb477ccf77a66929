#pragma once
// One stored tool output as the manager describes it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "tarn_agents/storage/providers/base.hpp"

namespace tarn_agents {

using ToolOutputTime = std::chrono::system_clock::time_point;
// The wall clock the manager reads when it records and expires outputs;
// injectable so that ages can be set exactly.
using ToolOutputClock = std::function<ToolOutputTime()>;

struct ToolOutput {
  // The tool call's id: the record's key within its thread, named by
  // "$tool_output.<call_id>".
  std::string call_id;
  std::string tool_name;
  // When the output was recorded.
  ToolOutputTime timestamp;
  // Approximate size of the stored data in bytes.
  std::int64_t size_bytes = 0;
  boost::json::object tool_args;
  // Null in every record the manager holds (metadata only); filled in the copy
  // that `get_output` returns.
  boost::json::value data;
  std::optional<std::string> data_description;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> agent_name;

  bool is_metadata_only() const noexcept { return data.is_null(); }

  // Whether the record is strictly older than `max_age` at `now` (an age equal
  // to `max_age` is not expired, a future timestamp never is).
  bool is_expired(std::chrono::system_clock::duration max_age, ToolOutputTime now) const;
  bool is_expired(std::chrono::system_clock::duration max_age) const;

  // The data's display text (a text as itself), cut to `max_length` code
  // points with "..." appended when longer. A metadata-only record reads its
  // data from `storage_provider` under "<thread_id>:<call_id>" when both are
  // given; any failure of that read gives none.
  std::optional<std::string> get_data_preview(int max_length = 200, BaseStorageProvider* storage_provider = nullptr,
                                              const std::optional<std::string>& thread_id = std::nullopt) const;

  // A copy of this record carrying `new_data`.
  ToolOutput with_data(boost::json::value new_data) const;
};

// The display text of `text` cut to `max_length` code points with "..."
// appended when it is longer (a negative length drops that many code points
// from the end, as a Python slice would).
std::string shorten_preview(std::string text, int max_length);

}  // namespace tarn_agents
