// The Google ADK agent with real peers: the stdio weather MCP server (its
// tools fetched on every run without piling up) and a remote A2A agent
// served by the official JavaScript SDK.

#include "adk_agent_fixture.hpp"

#include "examples/mcp_configs/configs.hpp"
#include "interop/node_peer.hpp"
#include "tarn_agents/mcp/client/google_adk/detail/mcp_adk_conversions.hpp"
#include "tarn_agents/mcp/client/google_adk/google_adk_mcp_client.hpp"
#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarn_agents::testing;
namespace configs = tarn_agents::examples::mcp_configs;
namespace common = tarn_agents::common;
namespace a2a = tarn_agents::a2a;
namespace net = tarn_agents::net;

const std::string MONDAY = "Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C";

TEST(GoogleADKAgentMcp, StdioServerToolsAnswerAndRepeatedRunsAddNothingTwice) {
  auto agent = weather_agent();
  agent->add_mcp_server(configs::mcp_config_stdio());
  for (int run = 0; run < 2; ++run) {
    fs::ScriptedModel model({fs::call("get_weather_forecast", json::object{{"arguments", json::object{{"day", "monday"}}}}),
                             fs::say(MONDAY)});
    auto result = agent->run("What is the weather forecast for Monday?");
    EXPECT_EQ(output_of(result, "output").as_string(), MONDAY);
    auto requests = model.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The agent's own tool and the server's, once each.
    ASSERT_EQ(requests[0].tools.size(), 2u);
    EXPECT_EQ(requests[0].tools[0].name, "get_forecast");
    EXPECT_EQ(requests[0].tools[1].name, "get_weather_forecast");
    auto answer = std::get<fs::ti::ToolResult>(requests[1].messages.back().contents[0]).output.as_string();
    EXPECT_NE(answer.find(R"("status":"success")"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Sunny with temperatures"), std::string::npos) << answer;
  }
  EXPECT_EQ(agent->adk_tools().size(), 2u);
}

TEST(GoogleADKMcpClient, ConvertsResultsAsTheAgentShowsThem) {
  using tarn_agents::McpToolAnswer;
  struct Case {
    const char* label;
    json::array content;
    json::object expected;
  };
  json::object image{{"type", "image"}, {"data", "aGk="}, {"mimeType", "image/png"}};
  json::object blob{{"type", "resource"}, {"resource", json::object{{"uri", "file:///a"}, {"blob", "aGk="}}}};
  std::vector<Case> cases{
      {"one text", {json::object{{"type", "text"}, {"text", ""}}}, {{"status", "success"}, {"result", ""}}},
      {"two texts",
       {json::object{{"type", "text"}, {"text", "a"}}, json::object{{"type", "text"}, {"text", "b"}}},
       {{"status", "success"}, {"result", json::array{"a", "b"}}}},
      {"nothing", {}, {{"status", "success"}, {"result", "Tool executed successfully"}}},
      {"image",
       {image},
       {{"status", "success"},
        {"result", "Tool executed successfully"},
        {"artifacts", json::array{json::object{{"type", "image"}, {"data", "aGk="}, {"mime_type", "image/png"}}}}}},
      {"blob resource and audio",
       {blob, json::object{{"type", "audio"}, {"data", "x"}}},
       {{"status", "success"},
        {"result", "Tool executed successfully"},
        {"artifacts", json::array{json::object{{"type", "resource"}, {"uri", "file:///a"}, {"text", nullptr}}}}}},
  };
  for (auto& c : cases) {
    tarn_agents::mcp::CallToolResult result;
    result.content = c.content;
    EXPECT_EQ(McpToolAnswer::of(result), c.expected) << c.label;
  }
  tarn_agents::mcp::CallToolResult failed;
  failed.is_error = true;
  failed.content = {json::object{{"type", "text"}, {"text", "bad"}}, json::object{{"type", "text"}, {"text", "day"}}};
  try {
    McpToolAnswer::of(failed);
    FAIL();
  } catch (const common::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "MCP tool execution failed: bad day");
  }
  failed.content = {image};
  EXPECT_THROW(
      {
        try {
          McpToolAnswer::of(failed);
        } catch (const common::RuntimeError& e) {
          EXPECT_STREQ(e.what(), "MCP tool execution failed: ");
          throw;
        }
      },
      common::RuntimeError);
}

TEST(GoogleADKMcpClient, ToolsAndResourcesOfTheStdioServer) {
  tarn_agents::GoogleADKMCPClient client(configs::mcp_config_stdio());
  auto tools = aio::run_blocking([&] { return client.get_tools(); });
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]->name, "get_weather_forecast");
  EXPECT_EQ(tools[0]->declaration().parameters.at("required"), json::array{"arguments"});
  // Renamed for a model, the tool still calls the server's name.
  tools[0]->name = "renamed";
  json::object args{{"arguments", json::object{{"day", "monday"}}}};
  auto answer = aio::run_blocking([&] { return tools[0]->run_async(args, nullptr); });
  EXPECT_EQ(answer.at("result").as_string(), MONDAY);
}

TEST(GoogleADKAgentRemote, RemoteAgentAnswersThroughItsTool) {
  interop::NodePeer peer("a2a_peer_server.mjs");
  auto card = aio::run_blocking([&] { return a2a::fetch_agent_card(net::Client(), peer.base_url()); });
  auto agent = weather_agent();
  agent->register_a2a_agents({});
  EXPECT_EQ(agent->adk_tools().size(), 1u);
  agent->register_a2a_agents({card});
  auto tools = agent->adk_tools();
  ASSERT_EQ(tools.size(), 2u);
  std::string tool_name = tools[1]->name;
  EXPECT_EQ(agent->adk_native_agent()->tools().size(), 2u);

  fs::ScriptedModel model({fs::call(tool_name, json::object{{"query", "hello remote"}}), fs::say("The remote agent said hello.")});
  auto result = agent->run("Ask the remote agent");
  EXPECT_EQ(output_of(result, "output"), "The remote agent said hello.");
  auto answer = std::get<fs::ti::ToolResult>(model.requests()[1].messages.back().contents[0]).output.as_string();
  EXPECT_NE(answer.find("hello remote"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("status":"success")"), std::string::npos) << answer;

  // A remote agent that cannot be reached answers with an error record.
  a2a::AgentCard gone = card;
  gone.url = "http://127.0.0.1:1/";
  gone.name = "gone";
  agent->register_a2a_agents({gone});
  fs::ScriptedModel unreachable({fs::call("gone", json::object{{"query", "hi"}}), fs::say("It did not answer.")});
  EXPECT_EQ(output_of(agent->run("Ask gone"), "output"), "It did not answer.");
  auto error = std::get<fs::ti::ToolResult>(unreachable.requests()[1].messages.back().contents[0]).output.as_string();
  EXPECT_NE(error.find(R"("status":"error")"), std::string::npos) << error;
}

}  // namespace
