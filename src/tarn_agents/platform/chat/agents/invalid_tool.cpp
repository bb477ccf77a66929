#include "tarn_agents/platform/chat/agents/invalid_tool.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents::chat::agents {

namespace json = boost::json;

namespace {

json::object invalid_tool_schema() {
  return json::object{
      {"type", "object"},
      {"properties", json::object{{"requested_tool_name", json::object{{"type", "string"}}},
                                  {"available_tool_names",
                                   json::object{{"type", "array"}, {"items", json::object{{"type", "string"}}}}}}},
      {"required", json::array{"requested_tool_name", "available_tool_names"}}};
}

}  // namespace

InvalidTool::InvalidTool()
    : BaseTool("invalid_tool", "Called when tool name is invalid. Suggests valid tool names.", invalid_tool_schema()) {}

aio::awaitable<ToolOutput> InvalidTool::arun(json::object args, const RunConfig&) {
  std::string names;
  for (const auto& name : args["available_tool_names"].as_array()) {
    if (!names.empty()) names += ", ";
    names += common::py_str(name);
  }
  const std::string requested = common::py_str(args["requested_tool_name"]);
  // A call without a name would otherwise read " is not a valid tool".
  if (requested.empty()) co_return "A tool call must name a tool, try one of [" + names + "].";
  co_return requested + " is not a valid tool, try one of [" + names + "].";
}

}  // namespace tarn_agents::chat::agents
