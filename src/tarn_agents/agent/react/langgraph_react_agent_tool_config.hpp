#pragma once
// What the ReAct agent's tool node puts into the run configuration of each
// tool call, and how a tool reads it back:
//   metadata                 the tool's effective settings (agent defaults,
//                            request metadata and per-tool records, merged)
//   objects["tool_output_manager"]  the run's ToolOutputManager, and
//   objects["call_id"]       the call's id (std::string), when tool-output
//                            management is on
//   objects["parent_step_id"] and configurable["parent_step_id"]  the step
//                            id of the event that announced the call, while
//                            a streaming run tracks it

#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"

#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/state.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents {

// Graph-state key of the tool-output manager, and its key in a tool run
// configuration's objects.
inline constexpr std::string_view TOOL_OUTPUT_MANAGER_KEY = "tool_output_manager";
// Key of the tool call id in a tool run configuration's objects.
inline constexpr std::string_view CALL_ID_KEY = "call_id";
// Key of the parent step id (objects and "configurable").
inline constexpr std::string_view PARENT_STEP_ID_KEY = "parent_step_id";

// The manager a tool run configuration carries, or null.
std::shared_ptr<ToolOutputManager> tool_output_manager_of(const chat::RunConfig& config);
// The call id a tool run configuration carries, or nothing.
std::optional<std::string> call_id_of(const chat::RunConfig& config);
// The parent step id a tool run configuration carries, or nothing.
std::optional<std::string> parent_step_id_of(const chat::RunConfig& config);

// The manager a run's state holds, when the agent holds one too (tool-output
// management is on only when both do); none otherwise.
std::shared_ptr<ToolOutputManager> active_tool_output_manager(const std::shared_ptr<ToolOutputManager>& agent_manager,
                                                              const graph::State& state);

}  // namespace tarn_agents
