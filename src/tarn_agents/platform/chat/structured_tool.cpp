#include "tarn_agents/platform/chat/structured_tool.hpp"

namespace tarn_agents::chat {

StructuredTool::StructuredTool(std::string name_, std::string description_, boost::json::object args_schema_,
                               Function function)
    : BaseTool(std::move(name_), std::move(description_), std::move(args_schema_)), function_(std::move(function)) {}

std::shared_ptr<StructuredTool> StructuredTool::from_function(std::string name, std::string description,
                                                              boost::json::object args_schema, Function function) {
  return std::make_shared<StructuredTool>(std::move(name), std::move(description), std::move(args_schema),
                                          std::move(function));
}

aio::awaitable<ToolOutput> StructuredTool::arun(boost::json::object args, const RunConfig& config) {
  auto self = weak_from_this().lock();
  co_return co_await function_(std::move(args), config);
}

}  // namespace tarn_agents::chat
