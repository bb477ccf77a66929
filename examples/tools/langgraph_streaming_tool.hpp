#pragma once
// LangGraphStreamingTool: a tool whose work is done by a whole agent. It owns
// an inner ReAct agent with the time tool and the weather tool; its streaming
// run hands that agent's event records to the calling agent one by one, and
// its per-tool setting `time_format` is put in front of the query.
//
//   auto tool = std::make_shared<langgraph_streaming_tool::LangGraphStreamingTool>("openai/gpt-4.1");
//   agent options: .tools = {tool}, .tool_configs = {{"langgraph_streaming_tool", {{"time_format", "%Y-%m-%d"}}}}

#include "tarn_agents/agent/base_agent_args.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/tools/config_schema.hpp"

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <boost/json/object.hpp>

#include <memory>
#include <string_view>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;

namespace tarn_agents::examples::langgraph_streaming_tool {

inline constexpr std::string_view DEFAULT_TIME_FORMAT = "%m/%d/%y %H:%M:%S";
inline constexpr std::string_view DEFAULT_INNER_MODEL = "openai/gpt-4o";

// The configuration schema: `time_format`, text, default DEFAULT_TIME_FORMAT.
ConfigSchemaPtr StreamingToolConfig();
// The argument schema: `query`, text, required.
const boost::json::object& LangGraphStreamingToolInput();

class LangGraphStreamingTool : public chat::BaseTool, public HasToolConfigSchema {
 public:
  // Without a model the inner agent runs on DEFAULT_MODEL from the
  // environment (read now), else DEFAULT_INNER_MODEL. Errors of building the
  // inner agent reach the caller.
  explicit LangGraphStreamingTool(ModelArg model = {});

  // The inner agent.
  const std::shared_ptr<LangGraphReactAgent>& agent() const noexcept { return agent_; }

  ConfigSchemaPtr tool_config_schema() const override { return StreamingToolConfig(); }

  // The inner agent's answer to `query` (no time format applied).
  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;

  // The inner agent's event records for "[Time format: {time_format}] {query}"
  // (`query`, else the argument "task", else None), the configuration read
  // from `config`; the other arguments go to the inner run. A failure while
  // streaming ends it with one record {"event_type": "error", "content":
  // "Error in agent wrapper streaming: ...", "is_final": true}; failures
  // before (a tool that no agent set up) are raised.
  bool has_streaming() const override { return true; }
  aio::AsyncGenerator<std::any> arun_streaming(boost::json::object args, chat::RunConfig config) override;

 private:
  std::shared_ptr<LangGraphReactAgent> agent_;
};

}  // namespace tarn_agents::examples::langgraph_streaming_tool
