// The Google ADK agent on the Gemini wire: the scripted Gemini server behind
// "gemini-2.0-flash", reached over loopback HTTP through its base-address
// override, answers with function calls and texts; the agent's own
// function, a sub-agent and the stdio weather MCP server each take part.

#include "adk_agent_fixture.hpp"

#include "examples/mcp_configs/configs.hpp"
#include "fakes/google/google_wire.hpp"
#include "fakes/openai/scoped_env.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace {

using namespace tarn_agents::testing;
using fake_openai::ScopedEnv;
namespace configs = tarn_agents::examples::mcp_configs;

struct GeminiServer {
  explicit GeminiServer(const char* script)
      : server(fake_openai::parse_script(json::parse(script)), fake_google::wire()),
        port((server.start(), server.port())),
        base_url("GOOGLE_GEMINI_BASE_URL", server.base_url()),
        key("GEMINI_API_KEY", "test-key") {}
  fake_scripted::ScriptedServer server;
  int port;
  ScopedEnv base_url;
  ScopedEnv key;
};

TEST(GoogleADKAgentOnGemini, FunctionToolAnswerThroughArun) {
  GeminiServer gemini(R"([
    {"when": {"last_role": "user", "contains": "Monday"},
     "tool_calls": [{"name": "get_forecast", "arguments": {"day": "Monday"}}]},
    {"when": {"last_role": "tool", "contains": "Sunny on Monday"}, "reply": "It will be sunny on Monday."}
  ])");
  auto result = weather_agent()->run("Forecast for Monday?");
  EXPECT_EQ(output_of(result, "output"), "It will be sunny on Monday.");
  auto requests = gemini.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.0-flash:generateContent");
  const auto& body = requests[0].body.as_object();
  EXPECT_EQ(body.at("generationConfig").at("temperature").as_double(), 0.2);
  EXPECT_EQ(body.at("tools").at(0).at("functionDeclarations").at(0).at("name"), "get_forecast");
  EXPECT_NE(json::serialize(body.at("systemInstruction")).find("You forecast the weather."), std::string::npos);
}

TEST(GoogleADKAgentOnGemini, SignedCallsAndThoughtsOfEachRoundGoBack) {
  // As Gemini 3 answers: calls without ids, signed, after a thought; the
  // fake refuses a history whose calls lost their signatures.
  GeminiServer gemini(R"([
    {"when": {"last_role": "user", "contains": "Monday"},
     "thinking": [{"thinking": "Monday first.", "signature": "sig-thought"}],
     "tool_calls": [{"name": "get_forecast", "arguments": {"day": "Monday"}, "thought_signature": "sig-1"}]},
    {"when": {"last_role": "tool", "contains": "Sunny on Monday"},
     "tool_calls": [{"name": "get_forecast", "arguments": {"day": "Tuesday"}, "thought_signature": "sig-2"}]},
    {"when": {"last_role": "tool", "contains": "Sunny on Tuesday"}, "reply": "Sunny on Monday and Tuesday."}
  ])");
  auto result = weather_agent()->run("Forecast for Monday, then Tuesday?");
  EXPECT_EQ(output_of(result, "output"), "Sunny on Monday and Tuesday.");
  auto requests = gemini.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  auto last = json::serialize(requests[2].body);
  for (const char* kept : {"sig-thought", "sig-1", "sig-2"}) EXPECT_NE(last.find(kept), std::string::npos) << kept;
}

TEST(GoogleADKAgentOnGemini, SubAgentAnswersInTheStatusStream) {
  GeminiServer gemini(R"([
    {"when": {"last_role": "user", "contains": "poem"},
     "tool_calls": [{"name": "transfer_to_agent", "arguments": {"agent_name": "poet"}}]},
    {"when": {"last_role": "user"}, "reply": "Rain on the roof, a haiku."}
  ])");
  GoogleADKAgentOptions options;
  options.agents = {std::make_shared<GoogleADKAgent>("poet", "You write haiku.", "gemini-2.5-flash")};
  auto records = status_records(weather_agent(std::move(options)), "A poem about rain");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("content"), "Processing with tools: transfer_to_agent");
  EXPECT_EQ(records[1], (json::object{{"status", "completed"}, {"content", "Rain on the roof, a haiku."}}));
  EXPECT_EQ(gemini.server.requests().at(1).path, "/v1beta/models/gemini-2.5-flash:generateContent");
}

TEST(GoogleADKAgentOnGemini, McpToolAnswerThroughTheTextStream) {
  GeminiServer gemini(R"([
    {"when": {"last_role": "user", "contains": "monday"},
     "tool_calls": [{"name": "get_weather_forecast", "arguments": {"arguments": {"day": "monday"}}}]},
    {"when": {"last_role": "tool", "contains": "Sunny with temperatures"}, "reply": "Monday: sunny, 28 to 32 degrees."}
  ])");
  GoogleADKAgentOptions options;
  options.tools = {};
  auto agent = std::make_shared<GoogleADKAgent>("mcp_weather", "Use the forecast tool.", "gemini-2.0-flash",
                                                std::move(options));
  agent->add_mcp_server(configs::mcp_config_stdio());
  EXPECT_EQ(stream_texts(agent, "What's the weather forecast for monday?"),
            (std::vector<std::string>{"Monday: sunny, 28 to 32 degrees."}));
}

}  // namespace
