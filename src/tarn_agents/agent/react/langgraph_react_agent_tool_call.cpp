// The agent's single-call operations, each over a ToolCallRunner made for
// the state and configuration it is given, as the tool node makes one.

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

namespace tarn_agents {

namespace json = boost::json;

ToolCallRunner LangGraphReactAgent::call_runner(const graph::State& state, const chat::RunConfig& config,
                                                std::shared_ptr<const ToolMap> tools) const {
  if (!tools) tools = std::make_shared<const ToolMap>();
  return tool_node_.runner_for(std::move(tools), state, config);
}

aio::awaitable<ToolCallResult> LangGraphReactAgent::_run_single_tool_call(const ToolMap& tool_map,
                                                                         const chat::ToolCall& tool_call,
                                                                         chat::RunConfig config,
                                                                         const graph::State& state,
                                                                         const json::array& pending_artifacts) {
  const ToolCallRunner runner = call_runner(state, config, std::make_shared<const ToolMap>(tool_map));
  co_return co_await runner.run(tool_call, std::move(config), state, pending_artifacts);
}

aio::awaitable<ManagedToolOutcome> LangGraphReactAgent::_execute_tool_with_management(
    chat::ToolPtr tool, const chat::ToolCall& tool_call, const std::string& tool_call_id, chat::RunConfig& config,
    const graph::State& state) {
  const ToolCallRunner runner = call_runner(state, config);
  co_return co_await runner.execute_with_management(std::move(tool), tool_call, tool_call_id, config, state);
}

json::object LangGraphReactAgent::_resolve_tool_arguments(const chat::ToolCall& tool_call, const graph::State& state,
                                                          const chat::RunConfig& config) const {
  return call_runner(state, config).resolve_arguments(tool_call);
}

void LangGraphReactAgent::_handle_automatic_tool_storage(const ToolStorageParams& params,
                                                         const chat::RunConfig& config) const {
  call_runner(params.state, config).store_output(params);
}

References LangGraphReactAgent::_extract_references_from_tool(chat::BaseTool& tool,
                                                              const chat::ToolOutput& tool_output) const {
  return ToolCallRunner::references_from_tool(tool, tool_output);
}

json::value LangGraphReactAgent::_extract_storable_data(const chat::ToolOutput& tool_output) {
  return storable_tool_output(tool_output);
}

aio::awaitable<StreamingToolOutcome> LangGraphReactAgent::_execute_tool_with_streaming(chat::ToolPtr tool,
                                                                                       chat::ToolCall tool_call,
                                                                                       chat::RunConfig tool_config) {
  const ToolCallRunner runner = call_runner(graph::State(), tool_config);
  co_return co_await runner.run_streaming(std::move(tool), std::move(tool_call), std::move(tool_config));
}

void LangGraphReactAgent::_emit_tool_error_event(aio::Context* context, const graph::StreamWriter& writer,
                                                 const std::string& tool_name, const std::string& error_msg) const {
  call_runner(graph::State(), chat::RunConfig()).emit_tool_error_event(context, writer, tool_name, error_msg);
}

}  // namespace tarn_agents
