#include "examples/tools/tool_config_lookup.hpp"

#include "tarn_agents/tools/tool_config_injector.hpp"

#include "tarn_agents/platform/logging/logger.hpp"

#include <exception>

namespace chat = tarn_agents::chat;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents::examples {

namespace json = boost::json;

namespace {

logkit::Logger& logger() {
  static logkit::Logger& instance = logkit::get_logger("tarn_agents.examples.tools.tool_config_lookup");
  return instance;
}

ToolConfigPtr try_validate(const ConfigSchema& schema, const json::object& values, const char* source) {
  try {
    return schema.validate(values);
  } catch (const std::exception& e) {
    logger().warning(std::string("Tool configuration from ") + source + " does not fit " + schema.name() + ": " +
                     e.what());
    return nullptr;
  }
}

}  // namespace

ToolConfigPtr get_tool_config(const chat::BaseTool& tool, const chat::RunConfig* config) {
  // Raises the AttributeError of a tool that was never set up by an agent.
  auto agent_default = get_default_config(tool);
  auto schema = injected_config_schema(tool);
  if (schema && config) {
    const auto& metadata = config->metadata;
    if (const auto* per_tool = metadata.if_contains(TOOL_CONFIGS_KEY); per_tool && per_tool->is_object()) {
      if (const auto* entry = per_tool->get_object().if_contains(tool.name); entry && entry->is_object()) {
        if (auto found = try_validate(*schema, entry->get_object(), "the request's tool_configs")) return found;
      }
    }
    json::object fields;
    for (const auto& field : schema->field_names()) {
      if (const auto* value = metadata.if_contains(field)) fields[field] = *value;
    }
    bool complete = !fields.empty();
    for (const auto& required : schema->required_field_names()) complete = complete && fields.contains(required);
    if (complete) {
      if (auto found = try_validate(*schema, fields, "the metadata")) return found;
    }
  }
  return agent_default;
}

}  // namespace tarn_agents::examples
