// The graph agents' MCP programs and their streaming twins: each takes the
// forecast tool from the weather server over its transport (served here on
// port 8000, or started by the program itself over stdio), and prints
// exactly its lines around the answer built on Monday's forecast. A server
// that cannot list its tools ends the program with "Failed to register MCP
// tools: ..." after its header lines, and no program leaves its stdio
// server running.

#include "program_fixture.hpp"

#include "examples/mcp_servers/weather_mcp_server.hpp"

#include "tarn_agents/platform/net/server.hpp"

namespace example_programs {
namespace {

namespace servers = tarn_agents::examples::mcp_servers;
namespace net = tarn_agents::net;

const std::string MCP_ANSWER = "Monday will be sunny, between 28°C and 32°C.";
const std::string QUERY_LINE = "Query: What's the weather forecast for monday?\n";

// The answer needs the server's forecast sentence in the tool result.
const char* FORECAST = R"({"responses": [
  {"when": {"last_role": "user", "contains": "forecast for monday"},
   "tool_calls": [{"name": "get_weather_forecast", "arguments": {"day": "monday"}}]},
  {"when": {"last_role": "tool",
            "contains": "Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C"},
   "reply": "Monday will be sunny, between 28°C and 32°C."}]})";

enum class Transport { HTTP, SSE, STDIO };

// The example weather server for one network transport on its fixed
// address, or (with `routes` false) a server there that knows no route.
class WeatherServer {
 public:
  WeatherServer(Transport transport, bool routes = true)
      : http_(net::ServerOptions{.host = "127.0.0.1", .port = servers::DEFAULT_PORT, .threads = 2}) {
    if (routes && transport == Transport::HTTP) servers::mount_weather_http(http_);
    if (routes && transport == Transport::SSE) servers::mount_weather_sse(http_);
    http_.start();
  }
  ~WeatherServer() { http_.stop(); }

 private:
  net::Server http_;
};

struct McpMember {
  std::string program;
  Transport transport;
  std::string output;
};

std::string transport_suffix(Transport transport) {
  return transport == Transport::HTTP ? "http" : transport == Transport::SSE ? "sse" : "stdio";
}

std::vector<McpMember> members() {
  std::vector<McpMember> all;
  for (auto transport : {Transport::HTTP, Transport::SSE, Transport::STDIO}) {
    const bool network_only = transport == Transport::HTTP;
    const auto suffix = transport_suffix(transport);
    all.push_back({"hello_world_langchain_mcp_" + suffix, transport, MCP_ANSWER + "\n"});
    all.push_back({"hello_world_langgraph_mcp_" + suffix, transport,
                   (network_only ? "" : "\n" + QUERY_LINE) + "Response: " + MCP_ANSWER + "\n"});
    all.push_back({"hello_world_langchain_mcp_" + suffix + "_stream", transport,
                   network_only ? MCP_ANSWER : MCP_ANSWER + MCP_ANSWER + "\n"});
    all.push_back({"hello_world_langgraph_mcp_" + suffix + "_stream", transport,
                   network_only ? MCP_ANSWER
                                : "\n" + QUERY_LINE + "Streaming response:\n" + MCP_ANSWER +
                                      "\nFull response collected: " + MCP_ANSWER + "\n"});
  }
  return all;
}

using McpPrograms = ProgramTest;

TEST_F(McpPrograms, EachAnswersFromTheForecastWithExactlyItsLines) {
  for (const auto& member : members()) {
    SCOPED_TRACE(member.program);
    serve_model(FORECAST);
    std::optional<WeatherServer> server;
    if (member.transport != Transport::STDIO) server.emplace(member.transport);
    auto result = run(member.program);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, member.output);
    EXPECT_EQ(model().remaining_steps(), 0u);
    // The model is offered the server's tool under the graph agents' name for it.
    EXPECT_NE(request_text(0).find("\"name\":\"get_weather_forecast\""), std::string::npos) << request_text(0);
    EXPECT_EQ(processes_left_by(result), std::vector<std::string>{});
  }
}

TEST_F(McpPrograms, AServerThatCannotListItsToolsEndsTheProgramAfterItsHeader) {
  serve_model(FORECAST);
  WeatherServer no_routes(Transport::HTTP, false);
  const std::vector<std::pair<std::string, std::string>> cases{
      {"hello_world_langchain_mcp_http", ""},
      {"hello_world_langgraph_mcp_sse", "\n" + QUERY_LINE},
      {"hello_world_langgraph_mcp_http_stream", ""},
      {"hello_world_langgraph_mcp_sse_stream", "\n" + QUERY_LINE + "Streaming response:\n"},
  };
  for (const auto& [program, printed] : cases) {
    SCOPED_TRACE(program);
    auto result = run(program);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, printed);
    EXPECT_NE(result.err.find("RuntimeError: Failed to register MCP tools: "), std::string::npos) << result.err;
  }
  EXPECT_TRUE(model().requests().empty());
}

}  // namespace
}  // namespace example_programs
