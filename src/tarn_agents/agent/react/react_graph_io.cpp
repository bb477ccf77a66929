#include "tarn_agents/agent/react/react_graph_io.hpp"

#include "tarn_agents/agent/react/detail/react_log.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent_tool_config.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;
using react_detail::agent_prefix;
using react_detail::logger;

namespace {

// Python's text form of a value's type, "<class 'int'>".
std::string type_text(const json::value& value) { return "<class '" + common::py_type_name(value) + "'>"; }

}  // namespace

graph::Router react_should_continue(std::string end_node, std::string agent_name) {
  return [end_node = std::move(end_node), agent_name = std::move(agent_name)](const graph::State& state) -> std::string {
    const auto* messages = state.get_if<chat::Messages>("messages");
    if (!messages || messages->empty()) return end_node;
    const chat::MessagePtr& last = messages->back();
    if (const bool* last_step = state.get_if<bool>("is_last_step"); last_step && *last_step) {
      logger().debug(agent_prefix(agent_name) + "Reached last step, ending execution");
      return end_node;
    }
    if (last && last->is_ai() && !last->tool_calls.empty()) return "tools";
    return end_node;
  };
}

graph::State react_graph_input(const json::value& input_data, const RunArgs& kwargs,
                               const std::shared_ptr<ToolOutputManager>& tool_output_manager) {
  json::value query;
  if (input_data.is_string()) {
    query = input_data;
  } else if (const auto* map = input_data.if_object(); map && map->contains("query")) {
    query = map->at("query");
  } else {
    throw common::TypeError("Unsupported input type for LangGraphReactAgent: " + type_text(input_data));
  }

  chat::Messages messages;
  if (kwargs.messages && !kwargs.messages->empty()) messages = *kwargs.messages;
  messages.push_back(chat::make_human_message(std::move(query)));

  graph::Value emitter = kwargs.event_emitter ? graph::Value(kwargs.event_emitter) : graph::Value();
  graph::Value manager = tool_output_manager ? graph::Value(tool_output_manager) : graph::Value();
  return graph::State{{"messages", std::move(messages)},
                      {"event_emitter", std::move(emitter)},
                      {"artifacts", json::array()},
                      {"metadata", kwargs.metadata_or_empty()},
                      {TOOL_OUTPUT_MANAGER_KEY, std::move(manager)}};
}

}  // namespace tarn_agents
