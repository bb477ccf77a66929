// The example A2A clients when their server publishes no card they can use:
// a card that discovery refuses is named with the reason, never reported as
// a server that is not running.

#include "program_fixture.hpp"

#include "tarn_agents/platform/net/server.hpp"

namespace example_programs {
namespace {

namespace net = tarn_agents::net;
namespace aio = tarn_agents::aio;

constexpr int LANGGRAPH_SERVER_PORT = 8001;
const std::string CARD_ADDRESS = "http://127.0.0.1:8001/.well-known/agent.json";

// Serves `body` as the agent card on the port the client discovers.
class CardServer {
 public:
  explicit CardServer(std::string body, std::string content_type = "application/json")
      : server_(options()) {
    server_.route("GET", "/.well-known/agent.json",
                  [body = std::move(body), content_type = std::move(content_type)](net::Exchange&)
                      -> aio::awaitable<net::ServerResponse> {
                    co_return net::ServerResponse::text(body, 200, content_type);
                  });
    server_.start();
  }

 private:
  static net::ServerOptions options() {
    net::ServerOptions options;
    options.port = LANGGRAPH_SERVER_PORT;
    return options;
  }
  net::Server server_;
};

// The last line of a program's standard error (the log lines come before it).
std::string last_line(const std::string& err) {
  const std::size_t end = err.size() - (err.ends_with("\n") ? 1 : 0);
  const std::size_t start = err.rfind('\n', end - 1);
  return err.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

using ClientPrograms = ProgramTest;

TEST_F(ClientPrograms, ARefusedCardIsNamedWithItsReason) {
  struct Case {
    const char* name;
    std::string body;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"a card without its name", R"({"description": "no name", "url": "http://127.0.0.1:8001/"})",
       "AgentCard.name: field required"},
      {"a page that is no JSON", "<html>welcome</html>", "response body is not valid JSON: syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CardServer server(c.body);
    const auto result = run("hello_world_a2a_langgraph_client");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(last_line(result.err),
              "ConnectionError: An agent card was found at " + CARD_ADDRESS + " but refused: " + c.reason)
        << result.err;
    // Discovery's own report, just before, gives the same reason.
    EXPECT_NE(result.err.find("\"message\": \"Error parsing agent card from " + CARD_ADDRESS + ": " + c.reason),
              std::string::npos)
        << result.err;
  }
}

TEST_F(ClientPrograms, NoCardAtAllAsksForTheServer) {
  const auto result = run("hello_world_a2a_langgraph_client");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(last_line(result.err),
            "ConnectionError: No agent card found at " + CARD_ADDRESS + ": start the example server first.");
}

}  // namespace
}  // namespace example_programs
