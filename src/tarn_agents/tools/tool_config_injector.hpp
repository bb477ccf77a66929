#pragma once
// Per-tool configuration attached to any tool object without changing its
// class: the schema, an agent-level default configuration, and the
// operations that set, read and test that default.
//
//   inject_config_methods_into_tool(tool, schema);
//   set_tool_config(*tool, boost::json::object{{"units", "metric"}});
//   if (has_tool_config(*tool)) use(get_default_config(*tool)->values);
//
//   ToolConfigPtr effective = get_tool_config(*tool, &run_config);
//
// The injected state lives beside the tool (keyed by the tool object) and
// ends with it.

#include "tarn_agents/tools/config_schema.hpp"

#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"

#include <boost/json/value.hpp>

#include <string_view>

namespace tarn_agents {

// Names of the configuration attributes of a tool.
inline constexpr std::string_view CONFIG_SCHEMA_ATTR = "_config_schema";
inline constexpr std::string_view CONFIG_ATTR = "_config";
inline constexpr std::string_view TOOL_CONFIG_SCHEMA_ATTR = "tool_config_schema";
inline constexpr std::string_view TOOL_CONFIGS_KEY = "tool_configs";

// Gives `tool` the schema and an empty default. Injecting again replaces the
// schema and resets the default. Checks neither argument.
void inject_config_methods_into_tool(const chat::ToolPtr& tool, ConfigSchemaPtr config_schema);

// Whether configuration was injected into `tool` (it carries `_config_schema`).
bool has_injected_config(const chat::BaseTool& tool);
// The schema injected into `tool`, or null when the tool was never injected.
ConfigSchemaPtr injected_config_schema(const chat::BaseTool& tool);

// Sets the tool's default: null clears it; a map is validated into a new
// instance (the schema's ValidationError when it does not fit); any other
// value is a ValueError "Config must be an instance of {schema} or dict, got
// {type}". AttributeError when the tool was never injected. A failed call
// leaves the previous default.
void set_tool_config(const chat::BaseTool& tool, const boost::json::value& config);
// The same with a ready instance, stored as it is; an instance of another
// schema is the ValueError above.
void set_tool_config(const chat::BaseTool& tool, ToolConfigPtr config);

// The stored default (null when none), and whether there is one.
// AttributeError when the tool was never injected.
ToolConfigPtr get_default_config(const chat::BaseTool& tool);
bool has_tool_config(const chat::BaseTool& tool);

// The configuration one run of `tool` works with, from the run
// configuration's metadata, else the stored default (null when none):
//   nested:    metadata["tool_configs"][tool name], a map validated into a
//              new instance;
//   flattened: the metadata keys that are fields of the schema, when at
//              least one is there and every required one is (a null value
//              counts as there), validated into a new instance.
// The nested form is tried first; a rejected form falls through to the next
// source and is logged. A runtime configuration replaces the default whole.
// AttributeError when the tool was never injected.
ToolConfigPtr get_tool_config(const chat::BaseTool& tool, const chat::RunConfig* config = nullptr);
ToolConfigPtr get_tool_config(const chat::BaseTool& tool, const chat::RunConfig& config);

}  // namespace tarn_agents
