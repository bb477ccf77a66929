// The ADK MCP client over the network transports: the SSE weather server,
// whose tool name has blanks (the model sees it renamed, the server is
// called by its own name), and the resources of the MCP "everything" server.

#include "adk_agent_fixture.hpp"

#include "examples/mcp_servers/weather_mcp_server.hpp"
#include "interop/node_peer.hpp"
#include "tarn_agents/mcp/client/google_adk/detail/mcp_adk_conversions.hpp"
#include "tarn_agents/mcp/client/google_adk/google_adk_mcp_client.hpp"
#include "tarn_agents/mcp/client/langchain/server_connection.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarn_agents::testing;
namespace servers = tarn_agents::examples::mcp_servers;
namespace net = tarn_agents::net;

TEST(GoogleADKAgentMcp, SseToolWithBlanksIsOfferedUnderAValidNameAndCalledByItsOwn) {
  net::Server http(net::ServerOptions{.threads = 2});
  servers::mount_weather_sse(http);
  http.start();
  json::object config{{"weather_tools", json::object{{"url", "http://127.0.0.1:" + std::to_string(http.port()) + "/sse"},
                                                     {"transport", "sse"}}}};
  GoogleADKAgentOptions options;
  options.tools = {};
  auto agent = std::make_shared<GoogleADKAgent>("sse_weather", "Use the forecast tool.", "gemini-2.0-flash",
                                                std::move(options));
  agent->add_mcp_server(config);
  scripted_invoker::ScriptedModel model(
      {scripted_invoker::call("get_weather_forecast", json::object{{"arguments", json::object{{"day", "monday"}}}}),
       scripted_invoker::say("Sunny on Monday.")});
  auto result = agent->run("What's the weather forecast for monday?");
  EXPECT_EQ(output_of(result, "output"), "Sunny on Monday.");
  auto requests = model.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].tools.at(0).name, "get_weather_forecast");
  auto answer = std::get<scripted_invoker::ti::ToolResult>(requests[1].messages.back().contents[0]).output.as_string();
  EXPECT_NE(answer.find("Weather forecast for Monday"), std::string::npos) << answer;
  http.stop();
}

TEST(GoogleADKMcpClient, ReadsTextAndBlobResources) {
  interop::NodePeer peer("mcp_everything_peer.mjs", {"streamableHttp"});
  json::object settings{{"url", peer.base_url() + "/mcp"}, {"transport", "streamable-http"}};
  tarn_agents::GoogleADKMCPClient client(json::object{{"everything", settings}});
  auto resources = aio::run_blocking([&] { return client.get_resources(); });
  ASSERT_FALSE(resources.empty());
  const auto& text = resources.front();
  EXPECT_EQ(text.metadata.at("uri").as_string(), text.uri);
  EXPECT_TRUE(text.metadata.at("annotations").is_null());
  auto text_part = aio::run_blocking(text.read_content);
  ASSERT_TRUE(text_part.text);
  EXPECT_FALSE(text_part.text->empty());

  // A blob is read as bytes with the MIME type of the listing, whatever the
  // content says.
  auto connection = std::make_shared<const tarn_agents::McpServerConnection>(
      tarn_agents::McpServerConnection::from_settings("everything", settings));
  tarn_agents::mcp::Resource listed;
  listed.uri = "demo://resource/dynamic/blob/1";
  listed.name = "blob";
  listed.mime_type = "application/x-listed";
  auto blob = tarn_agents::mcp_resource_record(listed, connection);
  auto blob_part = aio::run_blocking(blob.read_content);
  ASSERT_TRUE(blob_part.inline_data);
  EXPECT_FALSE(blob_part.inline_data->data.empty());
  EXPECT_EQ(blob_part.inline_data->mime_type, std::optional<std::string>("application/x-listed"));
}

}  // namespace
