// The Google ADK programs against the scripted Gemini API: the single-agent
// pair, the MCP members over each transport and the two-query coordinator
// print exactly their lines; a failed MCP tool listing is the ADK run's
// answer, not the program's end.

#include "program_fixture.hpp"

#include "examples/mcp_servers/weather_mcp_server.hpp"

#include "fakes/google/google_wire.hpp"
#include "fakes/scripted/scripted_server.hpp"

#include "tarn_agents/platform/net/server.hpp"

#include <boost/json/parse.hpp>

namespace example_programs {
namespace {

namespace servers = tarn_agents::examples::mcp_servers;
namespace net = tarn_agents::net;
using fake_openai::ScopedEnv;

const std::string QUESTION = "What is the sum of 23 and 47? And then add 10 to that, then add 5 more.";
const std::string FORECAST_ANSWER = "Monday will be sunny, between 28°C and 32°C.";
const std::string FORECAST_QUERY = "Query: What's the weather forecast for monday?\n";

const char* SUM = R"({"responses": [
  {"when": {"last_role": "user", "contains": "sum of 23 and 47"},
   "tool_calls": [{"name": "sum_numbers", "arguments": {"a": 23, "b": 47}}]},
  {"when": {"last_role": "tool", "contains": "70"}, "tool_calls": [{"name": "sum_numbers", "arguments": {"a": 70, "b": 10}}]},
  {"when": {"last_role": "tool", "contains": "80"}, "tool_calls": [{"name": "sum_numbers", "arguments": {"a": 80, "b": 5}}]},
  {"when": {"last_role": "tool", "contains": "85"}, "reply": "23 + 47 = 70, plus 10 is 80, plus 5 is 85."}]})";

const char* ADD = R"({"responses": [
  {"when": {"last_role": "user", "contains": "sum of 23 and 47"},
   "tool_calls": [{"name": "add_numbers", "arguments": {"a": 23, "b": 47}}]},
  {"when": {"last_role": "tool", "contains": "70"}, "tool_calls": [{"name": "add_numbers", "arguments": {"a": 70, "b": 15}}]},
  {"when": {"last_role": "tool", "contains": "85"}, "reply": "First 23 + 47 = 70, then 70 + 15 = 85."}]})";

// The ADK MCP tools take the server's arguments under "arguments".
std::string forecast_script(const std::string& tool_name) {
  return R"({"responses": [
    {"when": {"last_role": "user", "contains": "forecast for monday"},
     "tool_calls": [{"name": ")" +
         tool_name + R"(", "arguments": {"arguments": {"day": "monday"}}}]},
    {"when": {"last_role": "tool", "contains": "Sunny with temperatures between 28°C and 32°C"},
     "reply": ")" +
         FORECAST_ANSWER + R"("}]})";
}

const char* TWO_QUERIES = R"({"responses": [
  {"when": {"last_role": "user", "contains": "weather in Tokyo"},
   "tool_calls": [{"name": "transfer_to_agent", "arguments": {"agent_name": "WeatherAgent"}}]},
  {"when": {"last_role": "user", "contains": "weather in Tokyo"},
   "tool_calls": [{"name": "get_weather", "arguments": {"location": "Tokyo"}}]},
  {"when": {"last_role": "tool", "contains": "25°C"}, "reply": "Tokyo: 25°C and clear skies."},
  {"when": {"last_role": "user", "contains": "5 + 7"},
   "tool_calls": [{"name": "transfer_to_agent", "arguments": {"agent_name": "MathAgent"}}]},
  {"when": {"last_role": "user", "contains": "5 + 7"},
   "tool_calls": [{"name": "sum_numbers", "arguments": {"a": 5, "b": 7}}]},
  {"when": {"last_role": "tool", "contains": "12"}, "reply": "5 + 7 = 12."}]})";

enum class Server { NONE, HTTP, SSE };

struct Member {
  std::string program;
  std::string script;
  Server server;
  std::string output;
};

class GoogleADKPrograms : public ProgramTest {
 protected:
  void serve_gemini(const std::string& script) {
    gemini_ = std::make_unique<fake_scripted::ScriptedServer>(fake_openai::parse_script(json::parse(script)),
                                                              fake_google::wire());
    gemini_->start();
    base_.emplace("GOOGLE_GEMINI_BASE_URL", gemini_->base_url());
  }

  std::unique_ptr<fake_scripted::ScriptedServer> gemini_;
  std::optional<ScopedEnv> base_;
  ScopedEnv key_{"GEMINI_API_KEY", "gemini-programs-test"};
  ScopedEnv no_google_key_{"GOOGLE_API_KEY", std::nullopt};
  ScopedEnv no_application_credentials_{"GOOGLE_APPLICATION_CREDENTIALS", std::nullopt};
};

TEST_F(GoogleADKPrograms, EachPrintsExactlyItsLines) {
  const std::vector<Member> members{
      {"hello_world_google_adk", SUM, Server::NONE,
       "--- Agent: GoogleADKCalculator ---\nQuery: " + QUESTION +
           "\n\nRunning arun...\nTool executed: sum_numbers(23, 47)\nTool executed: sum_numbers(70, 10)\n"
           "Tool executed: sum_numbers(80, 5)\n[arun] Final Response: 23 + 47 = 70, plus 10 is 80, plus 5 is 85.\n"
           "--- End of Google ADK Example ---\n"},
      {"hello_world_google_adk_stream", ADD, Server::NONE,
       "--- Agent: GoogleADKStreamingCalculator ---\nQuery: " + QUESTION +
           "\n\nRunning arun_stream...\nStreaming response:\nFirst 23 + 47 = 70, then 70 + 15 = 85.\n"
           "--- End of Google ADK Streaming Example ---\n"},
      {"hello_world_google_adk_mcp_http", forecast_script("get_weather_forecast"), Server::HTTP,
       "Response: " + FORECAST_ANSWER + "\n"},
      {"hello_world_google_adk_mcp_http_stream", forecast_script("get_weather_forecast"), Server::HTTP,
       FORECAST_ANSWER},
      // The agent offers the SSE server's "get weather forecast" under its tool-name rules.
      {"hello_world_google_adk_mcp_sse", forecast_script("get_weather_forecast"), Server::SSE,
       "--- Agent: GoogleADKMCPSSE ---\n" + FORECAST_QUERY + "\nRunning arun with MCP SSE tools...\n" +
           "[arun] Final Response: " + FORECAST_ANSWER + "\n--- End of Google ADK MCP SSE Example ---\n"},
      {"hello_world_google_adk_mcp_sse_stream", forecast_script("get_weather_forecast"), Server::SSE,
       "--- Agent: GoogleADKMCPSSEStream ---\n" + FORECAST_QUERY +
           "\nRunning arun_stream with MCP SSE tools...\nStreaming response:\n" + FORECAST_ANSWER +
           "\n--- End of Google ADK MCP SSE Streaming Example ---\n"},
      {"hello_world_google_adk_mcp_stdio", forecast_script("get_weather_forecast"), Server::NONE,
       "--- Agent: GoogleADKMCPStdio ---\n" + FORECAST_QUERY + "\nRunning arun with MCP stdio tools...\n" +
           "[arun] Final Response: " + FORECAST_ANSWER + "\n--- End of Google ADK MCP Stdio Example ---\n"},
      {"hello_world_google_adk_mcp_stdio_stream", forecast_script("get_weather_forecast"), Server::NONE,
       "--- Agent: GoogleADKMCPStdioStream ---\n" + FORECAST_QUERY +
           "\nRunning arun_stream with MCP stdio tools...\nStreaming response:\n" + FORECAST_ANSWER +
           "\n--- End of Google ADK MCP Stdio Streaming Example ---\n"},
      {"hello_world_multi_agent_adk", TWO_QUERIES, Server::NONE,
       "\n--- Running query 1: What is the weather in Tokyo? ---\nWeather Response: Tokyo: 25°C and clear skies.\n"
       "\n--- Running query 2: What is 5 + 7? ---\nTool executed: sum_numbers(5, 7)\nMath Response: 5 + 7 = 12.\n"},
  };
  for (const auto& member : members) {
    SCOPED_TRACE(member.program);
    serve_gemini(member.script);
    std::optional<net::Server> mcp;
    if (member.server != Server::NONE) {
      mcp.emplace(net::ServerOptions{.host = "127.0.0.1", .port = servers::DEFAULT_PORT, .threads = 2});
      if (member.server == Server::HTTP) servers::mount_weather_http(*mcp);
      if (member.server == Server::SSE) servers::mount_weather_sse(*mcp);
      mcp->start();
    }
    auto result = run(member.program);
    if (mcp) mcp->stop();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, member.output);
    EXPECT_EQ(processes_left_by(result), std::vector<std::string>{});
  }
}

TEST_F(GoogleADKPrograms, AFailedToolListingIsTheAnswerAndTheProgramEndsNormally) {
  serve_gemini(forecast_script("get_weather_forecast"));
  net::Server no_routes(net::ServerOptions{.host = "127.0.0.1", .port = servers::DEFAULT_PORT, .threads = 2});
  no_routes.start();
  auto blocking = run("hello_world_google_adk_mcp_http");
  EXPECT_EQ(blocking.status, 0) << blocking.err;
  EXPECT_TRUE(blocking.out.starts_with("Response: Error in agent execution: Failed to load tools from MCP servers: "))
      << blocking.out;
  auto streaming = run("hello_world_google_adk_mcp_sse_stream");
  EXPECT_EQ(streaming.status, 0) << streaming.err;
  EXPECT_TRUE(streaming.out.starts_with("--- Agent: GoogleADKMCPSSEStream ---\n" + FORECAST_QUERY +
                                        "\nRunning arun_stream with MCP SSE tools...\nStreaming response:\n"
                                        "Error in streaming setup: Failed to load tools from MCP servers: "))
      << streaming.out;
  EXPECT_TRUE(streaming.out.ends_with("\n--- End of Google ADK MCP SSE Streaming Example ---\n")) << streaming.out;
  no_routes.stop();
}

}  // namespace
}  // namespace example_programs
