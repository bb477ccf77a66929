// A tool server made with the library, over streamable HTTP on loopback,
// under calls whose arguments are long texts against its tools' patterns:
// each is answered (a validation error or the tool's result) and the server
// goes on serving. One such call used to overflow the server's stack.

#include <gtest/gtest.h>

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/mcp/streamable_http_transport.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <chrono>

namespace aio = tarn_agents::aio;
namespace mcp = tarn_agents::mcp;
namespace net = tarn_agents::net;
namespace json = boost::json;

namespace {

aio::awaitable<mcp::CallToolResult> measure(json::object arguments) {
  co_return mcp::CallToolResult::text("took " + std::to_string(arguments.at("text").as_string().size()));
}

mcp::ServerTool patterned(const std::string& name, const std::string& pattern) {
  json::object schema{{"type", "object"},
                      {"properties", {{"text", {{"type", "string"}, {"pattern", pattern}}}}},
                      {"required", json::array{"text"}}};
  return mcp::ServerTool(name, "Takes a text of the pattern " + pattern, schema, measure);
}

std::string words(std::size_t size) {
  std::string out;
  while (out.size() < size) out += "hello world ";
  return out.substr(0, size);
}

// One session that calls one tool.
aio::awaitable<mcp::CallToolResult> call_once(mcp::HttpSettings settings, std::string tool, std::string text) {
  mcp::ClientSession session(std::make_unique<mcp::StreamableHttpTransport>(settings));
  co_await session.initialize();
  json::object arguments;  // (an initializer list in a coroutine trips GCC 12)
  arguments["text"] = std::move(text);
  mcp::CallToolResult answer = co_await session.call_tool(tool, std::move(arguments));
  co_await session.close();
  co_return answer;
}

TEST(HostileToolCall, LongArgumentsAgainstPatternsAreAnsweredAndTheServerGoesOn) {
  net::Server http(net::ServerOptions{.threads = 2});
  auto server = std::make_shared<mcp::Server>("patterned");
  server->add_tool(patterned("letters", "^[A-Za-z ]+$"));
  server->add_tool(patterned("words", "^(\\w+\\s?)*$"));
  server->add_tool(patterned("lookahead", "^(?=a)(a+)+$"));
  mcp::mount_streamable_http(http, server, "/mcp/");
  http.start();

  struct Case {
    const char* tool;
    std::string text;
    std::string answer;  // the start of the one text block
    bool is_error;
  } cases[] = {
      {"letters", words(150'000), "took 150000", false},
      {"letters", std::string(1'000'000, 'a'), "took 1000000", false},
      {"letters", words(150'000) + "!", "Error executing tool letters: text: String should match pattern", true},
      {"words", words(150'000) + "!", "Error executing tool words: text: String should match pattern", true},
      {"lookahead", std::string(40, 'a') + "!",
       "Error executing tool lookahead: text: The arguments could not be checked: matching them against their "
       "patterns takes more than the 20 ms one check may spend; it ran out at pattern '^(?=a)(a+)+$'",
       true},
  };
  mcp::HttpSettings settings;
  settings.url = "http://127.0.0.1:" + std::to_string(http.port()) + "/mcp/";
  settings.timeout = std::chrono::seconds(30);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.text.size()));
    mcp::CallToolResult result = aio::run_blocking([&] { return call_once(settings, c.tool, c.text); });
    EXPECT_EQ(result.is_error, c.is_error);
    ASSERT_EQ(result.texts().size(), 1u);
    EXPECT_TRUE(result.texts()[0].starts_with(c.answer)) << result.texts()[0].substr(0, 300);
    EXPECT_LT(result.texts()[0].size(), 400u);
  }
  // Still serving.
  mcp::CallToolResult after = aio::run_blocking([&] { return call_once(settings, "letters", "still here"); });
  EXPECT_EQ(after.texts(), std::vector<std::string>{"took 10"});
  http.stop();
}

}  // namespace
