#include "tarn_agents/agent/tool_managers/detail/delegation_detail.hpp"

#include "tarn_agents/types/reference_item.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/graph/state.hpp"

namespace tarn_agents::delegation_detail {

namespace json = boost::json;

logkit::Logger& logger() {
  static logkit::Logger& log =
      LoggerManager().get_logger("tarn_agents.utils.langgraph.tool_managers.delegation_tool_manager");
  return log;
}

namespace {

// A JSON picture of a state value for its text form: JSON as itself, states
// as maps, reference lists as their plain forms, other values by type name.
json::value plain_form(const graph::Value& value) {
  if (value.is_none()) return nullptr;
  if (const auto* json_value = value.get_if<json::value>()) return *json_value;
  if (const auto* text = value.get_if<std::string>()) return json::value(*text);
  if (const auto* references = value.get_if<References>()) return references_to_json(*references);
  if (const auto* state = value.get_if<graph::State>()) {
    json::object shown;
    for (const auto& [key, entry] : *state) shown[key] = plain_form(entry);
    return shown;
  }
  return json::value("<" + value.type_name() + ">");
}

}  // namespace

std::string text_form(const graph::Value& value) {
  if (value.is_none()) return "None";
  return common::py_str(plain_form(value));
}

}  // namespace tarn_agents::delegation_detail
