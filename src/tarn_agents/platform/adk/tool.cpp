#include "tarn_agents/platform/adk/tool.hpp"

namespace tarn_agents::adk {

FunctionDeclaration BaseTool::declaration() const { return FunctionDeclaration{name, description, parameters_schema()}; }

}  // namespace tarn_agents::adk
