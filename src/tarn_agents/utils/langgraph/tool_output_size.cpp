#include "tarn_agents/utils/langgraph/detail/tool_output_size.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace {

// Header of a compact ASCII text object; the text forms measured here (numbers,
// true/false, none) are all ASCII, one byte per character.
constexpr std::int64_t TEXT_OBJECT_HEADER_BYTES = 49;

}  // namespace

std::int64_t calculate_output_size(const boost::json::value& data) {
  if (const auto* text = data.if_string()) return static_cast<std::int64_t>(text->size());
  if (data.is_object() || data.is_array()) return static_cast<std::int64_t>(common::dumps(data).size());
  return TEXT_OBJECT_HEADER_BYTES + static_cast<std::int64_t>(common::py_str(data).size());
}

}  // namespace tarn_agents
