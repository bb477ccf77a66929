// A ReAct agent given one of the example MCP configurations answers the
// Monday forecast question through the local Chat Completions endpoint: the
// tool comes from the MCP server at the start of the run and the model's call
// reaches it (by its published name, also over SSE where the model sees it
// renamed). Later runs add nothing twice; a server that cannot start fails
// the run's registration and leaves the agent's own tools as they were.

#include <gtest/gtest.h>

#include "examples/mcp_configs/configs.hpp"
#include "examples/mcp_servers/weather_mcp_server.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "support/log_capture.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace configs = tarn_agents::examples::mcp_configs;
namespace graph = tarn_agents::graph;
namespace servers = tarn_agents::examples::mcp_servers;
namespace json = boost::json;

namespace tarn_agents {
namespace {

const std::string FORECAST = "Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C";
const std::string QUESTION = "What is the weather forecast for Monday?";

constexpr const char* SCRIPT = R"({"loop": true, "responses": [
  {"when": {"last_role": "user", "contains": "Monday"},
   "tool_calls": [{"name": "get_weather_forecast", "arguments": {"day": "monday"}}]},
  {"when": {"last_role": "tool", "contains": "28°C"},
   "reply": "Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C"},
  {"when": {"last_role": "tool"}, "reply": "The forecast tool failed."}]})";

chat::ToolPtr time_tool() {
  return chat::StructuredTool::from_function(
      "get_time", "The time", json::object{{"type", "object"}},
      [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> { co_return "noon"; });
}

// The settings of `config` with the address's port 8000 moved to `port`.
json::object at_port(const json::object& config, int port) {
  json::object moved = config;
  json::object& settings = moved.at("weather_tools").as_object();
  std::string url(settings.at("url").as_string());
  url.replace(url.find(":8000"), 5, ":" + std::to_string(port));
  settings["url"] = url;
  return moved;
}

class ReactAgentMcp : public ::testing::Test {
 protected:
  ReactAgentMcp() : model_(fake_openai::parse_script(json::parse(SCRIPT))) {
    model_.start();
    base_url_ = std::make_unique<fake_openai::ScopedEnv>("OPENAI_BASE_URL", model_.base_url());
  }

  std::unique_ptr<LangGraphReactAgent> agent() {
    return std::make_unique<LangGraphReactAgent>(
        "forecaster", "Answer with the tools.",
        LangGraphReactAgentOptions{.model = "openai/gpt-4o-mini", .tools = ToolList{time_tool()}});
  }

  // The run's answer and the text of its tool message.
  static std::pair<std::string, std::string> ask(LangGraphReactAgent& agent) {
    AgentRunResult result = aio::run_blocking([&] { return agent.arun(QUESTION); });
    std::string tool_text;
    for (const auto& message : result.get<graph::State>("full_final_state").get<chat::Messages>("messages"))
      if (message->is_tool()) tool_text = message->text();
    return {std::string(result.get<json::value>("output").as_string()), tool_text};
  }

  fake_openai::ScopedEnv api_key_{"OPENAI_API_KEY", "sk-test"};
  fake_openai::FakeOpenAIServer model_;
  std::unique_ptr<fake_openai::ScopedEnv> base_url_;
};

TEST_F(ReactAgentMcp, StdioConfigAnswersTheMondayQuestionAndLaterRunsAddNothingTwice) {
  auto forecaster = agent();
  forecaster->add_mcp_server(configs::mcp_config_stdio());
  testing::LogCapture log("tarn_agents.agent.base_langgraph_agent");

  auto [answer, tool_text] = ask(*forecaster);
  EXPECT_NE(answer.find(FORECAST), std::string::npos) << answer;
  EXPECT_EQ(tool_text, FORECAST);
  ASSERT_EQ(forecaster->tool_set().mcp_tools.size(), 1u);
  EXPECT_EQ(forecaster->tool_set().resolved_tools.size(), 2u);

  log.clear();
  EXPECT_EQ(ask(*forecaster).second, FORECAST);
  EXPECT_EQ(forecaster->tool_set().mcp_tools.size(), 1u);
  EXPECT_EQ(forecaster->tool_set().resolved_tools.size(), 2u);
  bool conflict = false, not_rebuilt = false;
  for (const auto& line : log.records()) {
    conflict |= line.message == "Agent 'forecaster': MCP tool 'get_weather_forecast' conflicts with an existing tool. Skipping.";
    not_rebuilt |= line.message.find("No new MCP tools were added") != std::string::npos;
  }
  EXPECT_TRUE(conflict && not_rebuilt);
}

TEST_F(ReactAgentMcp, NetworkConfigsAnswerAgainstAStartedExampleServer) {
  struct Case {
    const char* name;
    void (*mount)(net::Server&);
    const json::object& config;
  };
  const std::vector<Case> cases = {{"streamable-http", servers::mount_weather_http, configs::mcp_config_http()},
                                   {"sse", servers::mount_weather_sse, configs::mcp_config_sse()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::Server http(net::ServerOptions{.threads = 2});
    c.mount(http);
    http.start();
    auto forecaster = agent();
    forecaster->add_mcp_server(at_port(c.config, http.port()));
    auto [answer, tool_text] = ask(*forecaster);
    EXPECT_NE(answer.find(FORECAST), std::string::npos) << answer;
    EXPECT_EQ(tool_text, FORECAST);
    http.stop();
  }
}

TEST_F(ReactAgentMcp, AServerThatCannotStartFailsTheRegistrationOnly) {
  auto forecaster = agent();
  json::object broken{{"weather_tools", {{"command", "/no/such/mcp_server_stdio"}, {"transport", "stdio"}}}};
  forecaster->add_mcp_server(broken);
  try {
    ask(*forecaster);
    ADD_FAILURE() << "the run went on";
  } catch (const common::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to register MCP tools: MCP server 'weather_tools': Failed to start MCP server "
              "'/no/such/mcp_server_stdio': No such file or directory");
  }
  ASSERT_EQ(forecaster->tool_set().resolved_tools.size(), 1u);
  EXPECT_EQ(forecaster->tool_set().resolved_tools[0]->name, "get_time");
  EXPECT_TRUE(forecaster->tool_set().mcp_tools.empty());
}

}  // namespace
}  // namespace tarn_agents
