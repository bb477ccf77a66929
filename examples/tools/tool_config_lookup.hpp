#pragma once
// The configuration a tool with a configuration schema runs with, read from
// its run configuration: the request's entry for the tool under
// "tool_configs" in the metadata when it validates; else the metadata keys
// that are fields of the schema, when all required fields are there and they
// validate; else the agent-level default set on the tool; else none.
// Validation failures are logged and fall through to the next source.

#include "tarn_agents/tools/config_schema.hpp"

#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"

namespace chat = tarn_agents::chat;

namespace tarn_agents::examples {

// common::AttributeError when no agent injected configuration into `tool`.
ToolConfigPtr get_tool_config(const chat::BaseTool& tool, const chat::RunConfig* config);

}  // namespace tarn_agents::examples
