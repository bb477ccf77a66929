#include "tarn_agents/platform/chat/agents/tool_run.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/chat/agents/console_text.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents::chat::agents {

namespace json = boost::json;

namespace {

std::string extra_text(const json::object& extras, std::string_view key) {
  const auto* value = extras.if_contains(key);
  return value ? common::py_str(*value) : std::string();
}

void print_observation(const json::value& observation, const ToolRunOptions& options) {
  const std::string observation_prefix = extra_text(options.extras, "observation_prefix");
  const std::string llm_prefix = extra_text(options.extras, "llm_prefix");
  if (!observation_prefix.empty()) print_text("\n" + observation_prefix);
  print_text(common::py_str(observation), options.color);
  if (!llm_prefix.empty()) print_text("\n" + llm_prefix);
}

}  // namespace

json::object tool_arguments(const BaseTool& tool, json::value tool_input) {
  if (tool_input.is_object()) return std::move(tool_input.as_object());
  const auto* properties = tool.args_schema.if_contains("properties");
  if (properties && properties->is_object() && properties->as_object().size() == 1)
    return json::object{{properties->as_object().begin()->key(), std::move(tool_input)}};
  return json::object{{"query", std::move(tool_input)}};
}

json::value observation_of(const ToolOutput& output) {
  if (output.is_command()) return output.command().update;
  return output.json();
}

aio::awaitable<json::value> arun_tool(ToolPtr tool, json::value tool_input, ToolRunOptions options) {
  json::value observation;
  std::exception_ptr failure;
  try {
    RunConfig config;
    config.callbacks = options.callbacks;
    json::object args = tool_arguments(*tool, std::move(tool_input));
    ToolOutput output = co_await tool->ainvoke(std::move(args), std::move(config));
    observation = observation_of(output);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    aio::rethrow_if_cancelled(failure);
    observation = json::string("Error executing tool '" + tool->name + "': " + common::exception_message(failure));
  }
  if (options.verbose) print_observation(observation, options);
  co_return observation;
}

}  // namespace tarn_agents::chat::agents
