#include "tarn_agents/agent/react/langgraph_react_agent_tool_config.hpp"

#include <any>

namespace tarn_agents {

namespace {

template <class T>
const T* object_in(const chat::RunConfig& config, std::string_view key) {
  auto it = config.objects.find(std::string(key));
  return it == config.objects.end() ? nullptr : std::any_cast<T>(&it->second);
}

}  // namespace

std::shared_ptr<ToolOutputManager> tool_output_manager_of(const chat::RunConfig& config) {
  auto* manager = object_in<std::shared_ptr<ToolOutputManager>>(config, TOOL_OUTPUT_MANAGER_KEY);
  return manager ? *manager : nullptr;
}

std::optional<std::string> call_id_of(const chat::RunConfig& config) {
  auto* id = object_in<std::string>(config, CALL_ID_KEY);
  return id ? std::optional<std::string>(*id) : std::nullopt;
}

std::optional<std::string> parent_step_id_of(const chat::RunConfig& config) {
  if (auto* id = object_in<std::string>(config, PARENT_STEP_ID_KEY)) return *id;
  if (auto* id = config.configurable.if_contains(PARENT_STEP_ID_KEY); id && id->is_string())
    return std::string(id->get_string());
  return std::nullopt;
}

std::shared_ptr<ToolOutputManager> active_tool_output_manager(const std::shared_ptr<ToolOutputManager>& agent_manager,
                                                              const graph::State& state) {
  if (!agent_manager) return nullptr;
  const auto* held = state.get_if<std::shared_ptr<ToolOutputManager>>(TOOL_OUTPUT_MANAGER_KEY);
  return held ? *held : nullptr;
}

}  // namespace tarn_agents
