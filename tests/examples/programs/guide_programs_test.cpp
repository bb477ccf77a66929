// The programs docs/guide.md quotes, against the scripted model: the typed
// tool's schema, a run's output and final messages (a bad argument among
// them, answered to the model), a stream's pieces and the thread a
// checkpointer keeps, a run's tool calls and results as events; a served
// agent called by the guide's client in its three ways; an MCP server's
// tools over stdio, and the guide's own MCP server over stdio and streamable
// HTTP, bad arguments answered as error results. And the guide
// itself: every C++ block in it is taken verbatim from one of those
// programs, so every snippet a reader copies is code the build compiles.

#include "program_fixture.hpp"
#include "support/free_port.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

extern char** environ;

namespace example_programs {
namespace {

// Rain on Monday, in Celsius, once the model has mended the unit it got
// wrong; then, on the same thread, Tuesday in Fahrenheit through the stream;
// then Lima on a thread of its own, its calls followed as events.
const char* FORECASTS = R"({"responses": [
  {"when": {"last_role": "user", "contains": "Jakarta on Monday"},
   "tool_calls": [{"name": "forecast", "arguments": {"city": "Jakarta", "days": ["monday"], "unit": "kelvin"}}]},
  {"when": {"last_role": "tool", "contains": "Error executing tool"},
   "tool_calls": [{"name": "forecast", "arguments": {"city": "Jakarta", "days": ["monday"]}}]},
  {"when": {"last_role": "tool", "contains": "monday 32°C"}, "reply": "Yes, rain on Monday afternoon; 32°C."},
  {"when": {"last_role": "user", "contains": "Tuesday, in Fahrenheit"},
   "tool_calls": [{"name": "forecast", "arguments": {"city": "Jakarta", "days": ["tuesday"], "unit": "fahrenheit"}}]},
  {"when": {"last_role": "tool", "contains": "tuesday 90°F"}, "reply": "Rain again on Tuesday, 90°F.",
   "chunks": ["Rain again ", "on Tuesday, ", "90°F."]},
  {"when": {"last_role": "user", "contains": "Lima on Wednesday"},
   "tool_calls": [{"name": "forecast", "arguments": {"city": "Lima", "days": ["wednesday"], "unit": "kelvin"}}]},
  {"when": {"last_role": "tool", "contains": "Error executing tool"},
   "tool_calls": [{"name": "forecast", "arguments": {"city": "Lima", "days": ["wednesday"]}}]},
  {"when": {"last_role": "tool", "contains": "wednesday 32°C"}, "reply": "Rain in Lima on Wednesday afternoon."}]})";

using GuidePrograms = ProgramTest;

TEST_F(GuidePrograms, TheAgentPrintsItsSchemaItsRunAndItsStream) {
  serve_model(FORECASTS);
  auto result = run("guide_agent");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "schema: {\"type\":\"object\",\"properties\":{"
            "\"city\":{\"type\":\"string\",\"description\":\"The city, as its people write it.\"},"
            "\"days\":{\"type\":\"array\",\"items\":{\"type\":\"string\"},"
            "\"description\":\"Weekdays in lower case, such as \\\"monday\\\".\"},"
            "\"unit\":{\"anyOf\":[{\"type\":\"string\",\"enum\":[\"celsius\",\"fahrenheit\"]},{\"type\":\"null\"}],"
            "\"default\":null,\"description\":\"The temperature unit; celsius when left out.\"}},"
            "\"required\":[\"city\",\"days\"]}\n"
            "output: \"Yes, rain on Monday afternoon; 32°C.\"\n"
            "  human: Will it rain in Jakarta on Monday?\n"
            "  ai: [calls forecast {\"city\":\"Jakarta\",\"days\":[\"monday\"],\"unit\":\"kelvin\"}]\n"
            "  tool: Error executing tool 'forecast': unit: Input should be 'celsius' or 'fahrenheit'\n"
            "  ai: [calls forecast {\"city\":\"Jakarta\",\"days\":[\"monday\"]}]\n"
            "  tool: Jakarta: monday 32°C, rain in the afternoon;\n"
            "  ai: Yes, rain on Monday afternoon; 32°C.\n"
            "text: Rain again \n"
            "text: on Tuesday, \n"
            "text: 90°F.\n"
            "call forecast {\"city\":\"Lima\",\"days\":[\"wednesday\"],\"unit\":\"kelvin\"}\n"
            "result of forecast: Error executing tool 'forecast': unit: Input should be 'celsius' or 'fahrenheit'\n"
            "call forecast {\"city\":\"Lima\",\"days\":[\"wednesday\"]}\n"
            "result of forecast: Lima: wednesday 32°C, rain in the afternoon;\n"
            "answer: Rain in Lima on Wednesday afternoon.\n");
  EXPECT_EQ(model().remaining_steps(), 0u);
  // The checkpointer kept the thread: the stream's first request carries
  // the first run's exchange before the new question.
  const std::string third = request_text(3);
  const auto first_question = third.find("Will it rain in Jakarta on Monday?");
  ASSERT_NE(first_question, std::string::npos) << third;
  EXPECT_LT(first_question, third.find("And on Tuesday, in Fahrenheit?")) << third;
}

using tarn_agents::testing::free_port;

// An example program running in the background, its output in files of the
// working directory; stopped with SIGTERM when the object goes.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& work_dir)
      : err_(work_dir / (program + ".err")) {
    const std::string path = examples_bin_dir() + "/" + program;
    const std::string out = (work_dir / (program + ".out")).string();
    const std::string err = err_.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundProgram() { stop(); }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Sends SIGTERM and returns the exit status (128 + N when killed by signal N).
  int stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }
  std::string err() const { return read_file(err_); }

 private:
  fs::path err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The served agent's two questions (the Monday one twice: the client's own
// agent passes it on), and the client's agent handing it to WeatherAgent.
const char* SERVED = R"({"responses": [
  {"when": {"last_role": "user", "contains": "Will it rain in Jakarta on Monday?"},
   "tool_calls": [{"name": "forecast", "arguments": {"city": "Jakarta", "days": ["monday"]}}]},
  {"when": {"last_role": "tool", "contains": "monday 32°C"}, "reply": "Yes, rain on Monday afternoon; 32°C."},
  {"when": {"last_role": "user", "contains": "And on Tuesday?"},
   "tool_calls": [{"name": "forecast", "arguments": {"city": "Jakarta", "days": ["tuesday"]}}]},
  {"when": {"last_role": "tool", "contains": "tuesday 32°C"}, "reply": "Rain on Tuesday afternoon too."},
  {"when": {"last_role": "user", "contains": "Ask WeatherAgent"},
   "tool_calls": [{"name": "WeatherAgent", "arguments": {"query": "Will it rain in Jakarta on Monday?"}}]},
  {"when": {"last_role": "user", "contains": "Will it rain in Jakarta on Monday?"},
   "tool_calls": [{"name": "forecast", "arguments": {"city": "Jakarta", "days": ["monday"]}}]},
  {"when": {"last_role": "tool", "contains": "monday 32°C"}, "reply": "Yes, rain on Monday afternoon; 32°C."},
  {"when": {"last_role": "tool", "contains": "Yes, rain on Monday"},
   "reply": "WeatherAgent says it rains in Jakarta on Monday afternoon."}]})";

TEST_F(GuidePrograms, TheClientCallsTheServedAgentInItsThreeWays) {
  serve_model(SERVED);
  const int port = free_port();
  ASSERT_NE(port, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  BackgroundProgram server("guide_server", {std::to_string(port)}, work().path());
  ASSERT_TRUE(server.started());
  ASSERT_EQ(run("wait_for_agent_card", "", {address, "60"}).status, 0) << server.err();

  auto client = run("guide_client", "", {address});
  EXPECT_EQ(client.status, 0) << client.err << server.err();
  const std::string& out = client.out;
  EXPECT_TRUE(out.starts_with("found WeatherAgent at " + address + "\n")) << out;
  EXPECT_NE(out.find("reply (success, completed): Yes, rain on Monday afternoon; 32°C.\n"), std::string::npos) << out;
  // The stream: the tool call's updates, then the answer.
  std::size_t at = 0;
  for (const char* line : {"  working: Processing with tools: forecast\n", "  working: Completed forecast\n",
                           "  completed: Rain on Tuesday afternoon too.\n"}) {
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in order in:\n" << out;
  }
  EXPECT_TRUE(out.ends_with("assistant: \"WeatherAgent says it rains in Jakarta on Monday afternoon.\"\n")) << out;
  EXPECT_EQ(model().remaining_steps(), 0u);

  EXPECT_EQ(server.stop(), 0) << server.err();
}

TEST_F(GuidePrograms, TheClientWithoutAServerSaysSoAndFails) {
  const int port = free_port();
  ASSERT_NE(port, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  auto client = run("guide_client", "", {address});
  EXPECT_EQ(client.status, 1);
  EXPECT_EQ(client.out, "");
  EXPECT_NE(client.err.find("No agent card at " + address), std::string::npos) << client.err;
}

TEST_F(GuidePrograms, TheMcpAgentTakesTheToolsOfTheServerItStarts) {
  serve_model(R"({"responses": [
    {"when": {"last_role": "user", "contains": "forecast for monday"},
     "tool_calls": [{"name": "get_weather_forecast", "arguments": {"day": "monday"}}]},
    {"when": {"last_role": "tool", "contains": "Weather forecast for Monday"}, "reply": "Sunny on Monday."}]})");
  auto result = run("guide_mcp", "", {examples_bin_dir() + "/mcp_server_stdio"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "\"Sunny on Monday.\"\n");
  EXPECT_EQ(model().remaining_steps(), 0u);
  // The model was offered the server's tool.
  EXPECT_NE(request_text(0).find("\"name\":\"get_weather_forecast\""), std::string::npos) << request_text(0);

  // A command that cannot start ends the program with status 1.
  auto missing = run("guide_mcp", "", {(work().path() / "no-such-server").string()});
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_EQ(missing.out, "");
}

// Whether something accepts connections on the loopback port within `limit`.
bool accepts_connections(int port, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0) ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The guide's MCP server publishes the typed tool over both transports; a
// bad argument reaches the client as the tool's error, which the agent
// gives its model, and the model's second call is answered.
TEST_F(GuidePrograms, TheMcpServerPublishesTheTypedToolOverStdioAndHttp) {
  const char* script = R"({"responses": [
    {"when": {"last_role": "user", "contains": "forecast for monday"},
     "tool_calls": [{"name": "forecast", "arguments": {"city": "Quito", "days": ["monday"], "unit": "kelvin"}}]},
    {"when": {"last_role": "tool", "contains": "Input should be"},
     "tool_calls": [{"name": "forecast", "arguments": {"city": "Quito", "days": ["monday"]}}]},
    {"when": {"last_role": "tool", "contains": "monday 32°C"}, "reply": "Rain in Quito on Monday."}]})";
  for (const bool over_http : {false, true}) {
    SCOPED_TRACE(over_http ? "streamable HTTP" : "stdio");
    serve_model(script);
    std::optional<BackgroundProgram> server;
    std::string address = examples_bin_dir() + "/guide_mcp_server";
    if (over_http) {
      const int port = free_port();
      ASSERT_NE(port, 0);
      server.emplace("guide_mcp_server", std::vector<std::string>{std::to_string(port)}, work().path());
      ASSERT_TRUE(server->started());
      ASSERT_TRUE(accepts_connections(port, std::chrono::seconds(60))) << server->err();
      address = "http://127.0.0.1:" + std::to_string(port) + "/mcp/";
    }
    auto result = run("guide_mcp", "", {address});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "\"Rain in Quito on Monday.\"\n");
    EXPECT_EQ(model().remaining_steps(), 0u);
    EXPECT_NE(request_text(0).find(R"("name":"forecast","description":"The weather forecast of a city, day by day.")"),
              std::string::npos)
        << request_text(0);
    // The agent checks the arguments against the published schema itself.
    EXPECT_NE(request_text(1).find("Error executing tool 'forecast': unit: Input should be 'celsius' or 'fahrenheit'"),
              std::string::npos)
        << request_text(1);
    if (server) {
      EXPECT_EQ(server->stop(), 0) << server->err();
    }
  }
}

// A client that sends bad arguments as they are gets the check's text back
// as a tool result with "isError", not a protocol error.
TEST_F(GuidePrograms, TheMcpServerAnswersBadArgumentsWithAnErrorResult) {
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"test","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"forecast",)"
      R"("arguments":{"city":"Quito","days":["monday"],"unit":"kelvin"}}})"
      "\n";
  // Its standard input a pipe, as an MCP client starts it.
  const fs::path out_file = work().path() / "guide_mcp_server.out";
  FILE* server = ::popen((examples_bin_dir() + "/guide_mcp_server > '" + out_file.string() + "'").c_str(), "w");
  ASSERT_NE(server, nullptr);
  std::fputs(input.c_str(), server);
  EXPECT_EQ(::pclose(server), 0);
  const std::string out = read_file(out_file);
  EXPECT_NE(out.find(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text",)"
                            R"("text":"Error executing tool forecast: unit: Input should be 'celsius' or 'fahrenheit'"}],)"
                            R"("isError":true}})"),
            std::string::npos)
      << out;
}

// The C++ blocks of a Markdown text, each without its fence lines.
std::vector<std::string> cpp_blocks(const std::string& markdown) {
  std::vector<std::string> blocks;
  const std::string open = "```cpp\n";
  for (auto at = markdown.find(open); at != std::string::npos; at = markdown.find(open, at)) {
    const auto begin = at + open.size();
    const auto end = markdown.find("```", begin);
    if (end == std::string::npos) break;
    blocks.push_back(markdown.substr(begin, end - begin));
    at = end + 3;
  }
  return blocks;
}

TEST(Guide, EveryCppBlockIsTakenFromAProgramTheBuildCompiles) {
  const char* source_dir = std::getenv("TARN_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr);
  const fs::path root(source_dir);
  const std::string guide = read_file(root / "docs/guide.md");
  ASSERT_FALSE(guide.empty());
  std::vector<std::string> sources;
  for (const auto& entry : fs::directory_iterator(root / "examples/guide"))
    if (entry.path().extension() == ".cpp" || entry.path().extension() == ".hpp")
      sources.push_back(read_file(entry.path()));
  const auto blocks = cpp_blocks(guide);
  EXPECT_GE(blocks.size(), 5u);
  for (const auto& block : blocks) {
    bool found = false;
    for (const auto& source : sources) found = found || source.find(block) != std::string::npos;
    EXPECT_TRUE(found) << "docs/guide.md has a C++ block that no file of examples/guide holds as it is:\n" << block;
  }
}

}  // namespace
}  // namespace example_programs
