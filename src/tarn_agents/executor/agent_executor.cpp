#include "tarn_agents/executor/agent_executor.hpp"

#include "tarn_agents/executor/detail/executor_logger.hpp"
#include "tarn_agents/platform/chat/agents/invalid_tool.hpp"
#include "tarn_agents/platform/chat/agents/tool_run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <array>

namespace tarn_agents {

namespace json = boost::json;
namespace agents = chat::agents;
using executor_detail::logger;

namespace {

// The loop's fields that the configuration sets itself.
constexpr std::array<const char*, 6> CONFIGURED_FIELDS = {
    "agent", "tools", "max_iterations", "max_execution_time", "verbose", "handle_parsing_errors"};

agents::AgentExecutorOptions loop_options(std::shared_ptr<TARNMultiActionAgent> planner, const ExecutorConfig& config,
                                          const json::object& kwargs) {
  for (const char* field : CONFIGURED_FIELDS)
    if (kwargs.contains(field))
      throw common::TypeError(std::string("AgentExecutor got multiple values for keyword argument '") + field + "'");
  agents::AgentExecutorOptions options;
  options.agent = std::move(planner);
  options.tools = config.tools;
  options.max_iterations = config.max_iterations;
  options.max_execution_time = config.max_execution_time;
  options.verbose = config.verbose;
  options.handle_parsing_errors = config.handle_parsing_errors;
  options.apply_keywords(kwargs);
  return options;
}

}  // namespace

AgentExecutor::AgentExecutor(ExecutorConfig config, json::object kwargs)
    : AgentExecutor(std::make_shared<TARNMultiActionAgent>(config.instruction, config.invoker,
                                                           chat::Tools(config.tools.begin(), config.tools.end()),
                                                           config.event_emitter, config.prompt_memory),
                    config, std::move(kwargs)) {}

AgentExecutor::AgentExecutor(std::shared_ptr<TARNMultiActionAgent> planner, ExecutorConfig config, json::object kwargs)
    : agents::AgentExecutor(loop_options(planner, config, kwargs)),
      planner_(std::move(planner)),
      event_emitter_(std::move(config.event_emitter)) {}

aio::awaitable<agents::AgentStep> AgentExecutor::_aperform_agent_action(
    std::shared_ptr<const agents::NameToToolMap> name_to_tool_map,
    std::shared_ptr<const agents::ColorMapping> color_mapping, agents::AgentAction agent_action,
    agents::RunManagerPtr run_manager) {
  if (run_manager) co_await run_manager->on_agent_action(agent_action, verbose(), "green");

  agents::ToolRunOptions tool_options;
  tool_options.verbose = verbose();
  tool_options.callbacks = run_manager ? run_manager->get_child() : nullptr;
  tool_options.extras = agent()->tool_run_logging_kwargs();

  json::value observation;
  if (auto tool = name_to_tool_map->find(agent_action.tool)) {
    if (tool->return_direct) tool_options.extras["llm_prefix"] = "";
    if (auto color = color_mapping->find(agent_action.tool); color != color_mapping->end())
      tool_options.color = color->second;
    json::value tool_input = co_await _preprocess_tool_input(agent_action.tool_input);
    json::value tool_output = co_await agents::arun_tool(tool, std::move(tool_input), std::move(tool_options));
    observation = co_await _postprocess_tool_output(std::move(tool_output));
    if (logger().is_enabled_for(logkit::INFO))
      logger().info("Tool " + agent_action.tool + " responded: " + common::py_str(observation));
  } else {
    json::array names;
    for (const auto& name : name_to_tool_map->names()) names.emplace_back(name);
    json::object input;
    input["requested_tool_name"] = agent_action.tool;
    input["available_tool_names"] = std::move(names);
    auto invalid_tool = std::make_shared<agents::InvalidTool>();
    observation = co_await agents::arun_tool(std::move(invalid_tool), std::move(input), std::move(tool_options));
    logger().warning("Invalid tool requested: " + agent_action.tool + ". Observation: " + common::py_str(observation));
  }
  co_return agents::AgentStep{std::move(agent_action), std::move(observation)};
}

aio::awaitable<json::value> AgentExecutor::_preprocess_tool_input(json::value tool_input) { co_return tool_input; }

aio::awaitable<json::value> AgentExecutor::_postprocess_tool_output(json::value tool_output) { co_return tool_output; }

agents::AgentStep AgentExecutor::_perform_agent_action(const agents::NameToToolMap&, const agents::ColorMapping&,
                                                       const agents::AgentAction&, agents::RunManagerPtr) {
  logger().warning(
      "AgentExecutor synchronous '_perform_agent_action' was called but is not implemented. Use "
      "'_aperform_agent_action' instead.");
  throw common::NotImplementedError(
      "Synchronous agent action execution is not implemented. Please use the '_aperform_agent_action' method.");
}

}  // namespace tarn_agents
