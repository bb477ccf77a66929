#include "tarn_agents/utils/langgraph/tool_reference_resolver.hpp"

#include "tarn_agents/utils/langgraph/tool_output_constants.hpp"
#include "tarn_agents/utils/langgraph/detail/tool_output_log.hpp"

namespace tarn_agents {

namespace {

constexpr std::size_t MAX_CALL_ID_LENGTH = 50;

bool is_call_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::optional<std::string_view> parse_tool_output_reference(std::string_view text) {
  if (!text.starts_with(TOOL_OUTPUT_REFERENCE_PREFIX)) return std::nullopt;
  const std::string_view call_id = text.substr(TOOL_OUTPUT_REFERENCE_PREFIX.size());
  if (call_id.empty() || call_id.size() > MAX_CALL_ID_LENGTH) return std::nullopt;
  for (const char c : call_id) {
    if (!is_call_id_character(c)) return std::nullopt;
  }
  return call_id;
}

boost::json::object ToolReferenceResolver::resolve_references(const boost::json::object& args,
                                                              ToolOutputManager& manager,
                                                              const std::optional<std::string>& thread_id) const {
  boost::json::object resolved;
  resolved.reserve(args.size());
  for (const auto& [key, value] : args) resolved.emplace(key, resolve_value(value, manager, thread_id));
  return resolved;
}

boost::json::value ToolReferenceResolver::resolve_value(const boost::json::value& value, ToolOutputManager& manager,
                                                        const std::optional<std::string>& thread_id) const {
  if (const auto* text = value.if_string(); text != nullptr && text->subview().starts_with(TOOL_OUTPUT_REFERENCE_PREFIX)) {
    const auto& log = tool_output_logger();
    if (log.is_enabled_for(logkit::DEBUG)) log.debug("Resolved reference " + std::string(text->subview()));
    return resolve_single_reference(text->subview(), manager, thread_id);
  }
  if (const auto* map = value.if_object()) return resolve_references(*map, manager, thread_id);
  if (const auto* list = value.if_array()) return resolve_list(*list, manager, thread_id);
  return value;
}

boost::json::array ToolReferenceResolver::resolve_list(const boost::json::array& items, ToolOutputManager& manager,
                                                       const std::optional<std::string>& thread_id) const {
  boost::json::array resolved;
  resolved.reserve(items.size());
  for (const auto& item : items) resolved.push_back(resolve_value(item, manager, thread_id));
  return resolved;
}

boost::json::value ToolReferenceResolver::resolve_single_reference(std::string_view reference,
                                                                   ToolOutputManager& manager,
                                                                   const std::optional<std::string>& thread_id) const {
  const auto call_id = parse_tool_output_reference(reference);
  if (!call_id) {
    throw ToolReferenceError("Invalid reference format: " + std::string(reference) +
                                 ". Expected: $tool_output.<call_id>",
                             std::string(reference));
  }
  // Without a thread nothing can be held under the call id; the lookup's
  // debug line is written all the same.
  std::optional<ToolOutput> output;
  if (thread_id) {
    output = manager.get_output(*call_id, *thread_id);
  } else if (auto& log = tool_output_logger(); log.is_enabled_for(logkit::DEBUG)) {
    log.debug("Call ID " + std::string(*call_id) + " not found in thread None");
  }
  if (!output) {
    std::string message = "Tool output not found for call ID: " + std::string(*call_id);
    if (thread_id && !thread_id->empty()) message += " in thread " + *thread_id;
    throw ToolReferenceError(std::move(message), std::string(reference), std::string(*call_id));
  }
  return std::move(output->data);
}

}  // namespace tarn_agents
