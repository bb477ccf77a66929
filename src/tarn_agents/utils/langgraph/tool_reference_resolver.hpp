#pragma once
// Replaces "$tool_output.<call_id>" references in a tool call's arguments by
// the stored outputs they name.
//
// A reference is a whole text value: the prefix "$tool_output." (case
// sensitive, dot included) followed by a call id of 1 to 50 characters from
// [A-Za-z0-9_-], and nothing else. Any text that begins with the prefix is
// treated as a reference, so one that does not fit the syntax, or names no
// output held for the thread, is an error, never passed on as text.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "tarn_agents/utils/langgraph/tool_output_config.hpp"
#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"
#include "tarn_agents/utils/langgraph/tool_reference_error.hpp"

namespace tarn_agents {

// The call id of a well-formed reference, or none when `text` is not one.
std::optional<std::string_view> parse_tool_output_reference(std::string_view text);

class ToolReferenceResolver {
 public:
  explicit ToolReferenceResolver(ToolOutputConfig config) : config_(std::move(config)) {}

  const ToolOutputConfig& config() const noexcept { return config_; }

  // A new map with the keys of `args` in order and every value resolved: a
  // reference becomes the stored value itself, maps and lists are resolved
  // into new containers at every depth, everything else is kept. The first
  // bad reference raises `ToolReferenceError`.
  boost::json::object resolve_references(const boost::json::object& args, ToolOutputManager& manager,
                                         const std::optional<std::string>& thread_id = std::nullopt) const;

  boost::json::value resolve_value(const boost::json::value& value, ToolOutputManager& manager,
                                   const std::optional<std::string>& thread_id = std::nullopt) const;
  boost::json::array resolve_list(const boost::json::array& items, ToolOutputManager& manager,
                                  const std::optional<std::string>& thread_id = std::nullopt) const;
  boost::json::value resolve_single_reference(std::string_view reference, ToolOutputManager& manager,
                                              const std::optional<std::string>& thread_id = std::nullopt) const;

 private:
  ToolOutputConfig config_;
};

}  // namespace tarn_agents
