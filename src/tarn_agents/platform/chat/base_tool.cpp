#include "tarn_agents/platform/chat/base_tool.hpp"

#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/chat/tool_schema_check.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/ordo_core/model_call_span.hpp"

namespace tarn_agents::chat {

BaseTool::BaseTool(std::string name_, std::string description_, boost::json::object args_schema_)
    : name(std::move(name_)), description(std::move(description_)), args_schema(std::move(args_schema_)) {
  // Every kind of tool passes here: a schema no call could satisfy is refused now.
  patterns_ = check_tool_schema(name, args_schema);
}

aio::awaitable<ToolOutput> BaseTool::ainvoke(boost::json::object input, RunConfig config) {
  // Keeps the tool alive across the suspension even if the caller drops it.
  auto self = weak_from_this().lock();
  ordo_core::ModelCallSpan span(ordo_core::ModelCallKind::execute_tool, name, config.context);
  auto args = validate_tool_input(args_schema, std::move(input));
  ToolOutput output = co_await arun(std::move(args), config);
  if (config.callbacks) config.callbacks->on_tool_end(name, output);
  co_return output;
}

aio::AsyncGenerator<std::any> BaseTool::arun_streaming(boost::json::object, RunConfig) {
  throw common::NotImplementedError("Tool '" + name + "' does not stream");
}

std::any BaseTool::format_agent_reference(const ToolOutput&) { return {}; }

boost::json::object BaseTool::parameters_schema() const {
  if (!args_schema.empty()) return args_schema;
  return boost::json::object{{"type", "object"}, {"properties", boost::json::object{}}};
}

}  // namespace tarn_agents::chat
