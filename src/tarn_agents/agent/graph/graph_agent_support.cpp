#include "tarn_agents/agent/graph/graph_agent_support.hpp"

#include "tarn_agents/utils/logging/logger_manager.hpp"

#include "tarn_agents/platform/common/py_json.hpp"


namespace tarn_agents::graph_agent {

namespace json = boost::json;

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.agent.base_langgraph_agent");
  return instance;
}

std::string agent_prefix(const std::string& name) { return "Agent '" + name + "': "; }


std::string text_form(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  return common::py_str(value);
}

std::optional<json::value> json_of(const graph::Value& value) {
  if (value.is_none()) return json::value(nullptr);
  if (auto* v = value.get_if<json::value>()) return *v;
  if (auto* s = value.get_if<std::string>()) return json::value(*s);
  if (auto* b = value.get_if<bool>()) return json::value(*b);
  if (auto* i = value.get_if<int>()) return json::value(*i);
  if (auto* l = value.get_if<std::int64_t>()) return json::value(*l);
  if (auto* d = value.get_if<double>()) return json::value(*d);
  return std::nullopt;
}

const chat::Messages* state_messages(const graph::State& state) { return state.get_if<chat::Messages>("messages"); }

References state_references(const graph::State& state) {
  const graph::Value* value = state.find("references");
  if (!value || value->is_none()) return {};
  if (auto* refs = value->get_if<References>()) return *refs;
  if (auto* list = value->get_if<json::array>()) return references_from_json(*list);
  if (auto* chunks = value->get_if<std::vector<tarn_core::ChunkPtr>>())
    return References(chunks->begin(), chunks->end());
  // Not a list: read as no references, so that a stray value in the state
  // never ends a stream.
  logger().debug("State 'references' is not a list (" + value->type_name() + "); no references taken");
  return {};
}

}  // namespace tarn_agents::graph_agent
