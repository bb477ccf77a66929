#include "tarn_agents/utils/langgraph/tool_args_preview.hpp"

#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/utils/langgraph/tool_output_constants.hpp"

namespace tarn_agents {

namespace {

constexpr auto MAX_ITEMS = static_cast<std::size_t>(MAX_TOOL_ARGS_DISPLAY);

// The first MAX_ITEMS entries of a map, each previewed.
boost::json::object first_entries(const boost::json::object& map) {
  boost::json::object kept;
  for (const auto& [key, item] : map) {
    if (kept.size() == MAX_ITEMS) break;
    kept.emplace(key, truncate_value(item));
  }
  return kept;
}

}  // namespace

std::string truncate_string(std::string_view value) {
  constexpr auto limit = static_cast<std::size_t>(STRING_TRUNCATION_LENGTH);
  if (common::utf8_length(value) <= limit) return std::string(value);
  return common::utf8_cut(value, limit - 3) + "...";
}

boost::json::value truncate_value(const boost::json::value& value) {
  if (const auto* text = value.if_string()) return boost::json::value(truncate_string(text->subview()));
  if (const auto* list = value.if_array()) return truncate_collection(*list, "items");
  if (const auto* map = value.if_object()) return truncate_dict(*map);
  const std::string display = common::py_str(value);
  if (common::utf8_length(display) > static_cast<std::size_t>(STRING_TRUNCATION_LENGTH)) {
    return boost::json::value(truncate_string(display));
  }
  return value;
}

boost::json::array truncate_collection(const boost::json::array& collection, std::string_view item_type) {
  boost::json::array kept;
  for (const auto& item : collection) {
    if (kept.size() == MAX_ITEMS) break;
    kept.push_back(truncate_value(item));
  }
  if (collection.size() > MAX_ITEMS) {
    kept.emplace_back("... and " + std::to_string(collection.size() - MAX_ITEMS) + " more " + std::string(item_type));
  }
  return kept;
}

boost::json::object truncate_dict(const boost::json::object& value) {
  boost::json::object kept = first_entries(value);
  if (value.size() > MAX_ITEMS) kept["..."] = "and " + std::to_string(value.size() - MAX_ITEMS) + " more keys";
  return kept;
}

boost::json::object format_tool_args(const boost::json::object& tool_args) {
  boost::json::object kept = first_entries(tool_args);
  if (tool_args.size() > MAX_ITEMS) {
    kept["..."] = "and " + std::to_string(tool_args.size() - MAX_ITEMS) + " more args";
  }
  return kept;
}

}  // namespace tarn_agents
