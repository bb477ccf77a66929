#pragma once
// A tool made from a function: the quickest way to offer a coroutine to a
// model as a tool.

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <functional>

namespace tarn_agents::chat {

class StructuredTool : public BaseTool {
 public:
  // A capturing coroutine lambda is safe here: the tool stores it and stays
  // alive while the run it started is in progress.
  using Function = std::function<aio::awaitable<ToolOutput>(boost::json::object args, const RunConfig& config)>;

  StructuredTool(std::string name, std::string description, boost::json::object args_schema, Function function);

  static std::shared_ptr<StructuredTool> from_function(std::string name, std::string description,
                                                       boost::json::object args_schema, Function function);

  aio::awaitable<ToolOutput> arun(boost::json::object args, const RunConfig& config) override;

 private:
  Function function_;
};

}  // namespace tarn_agents::chat
