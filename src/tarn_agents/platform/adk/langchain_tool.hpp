#pragma once
// LangchainTool: one of the chat layer's tools offered to the runtime's
// models. The wrapper has a name of its own (renaming it leaves the chat tool
// as it is); a call runs the chat tool on the model's arguments and answers
// with its output.

#include "tarn_agents/platform/adk/tool.hpp"
#include "tarn_agents/platform/chat/base_tool.hpp"

namespace tarn_agents::adk {

class LangchainTool : public BaseTool {
 public:
  // TypeError for a null tool.
  explicit LangchainTool(chat::ToolPtr tool);

  const chat::ToolPtr& tool() const noexcept { return tool_; }
  boost::json::object parameters_schema() const override;
  aio::awaitable<boost::json::value> run_async(boost::json::object args, std::shared_ptr<ToolContext> context) override;

 private:
  chat::ToolPtr tool_;
};

}  // namespace tarn_agents::adk
