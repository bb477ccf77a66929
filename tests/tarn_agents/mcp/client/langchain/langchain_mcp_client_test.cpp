// The MCP client of the graph agents: settings read per server, tools of
// several servers in order, calls by the published name, tool errors, the
// bearer token, and the message limit an agent sets per server.

#include <gtest/gtest.h>

#include "interop/node_peer.hpp"

#include "tarn_agents/mcp/client/langchain/langchain_mcp_client.hpp"
#include "tarn_agents/mcp/client/langchain/mcp_tool.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"

#include <boost/json/parse.hpp>

#include <mutex>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace mcp = tarn_agents::mcp;
namespace net = tarn_agents::net;
namespace json = boost::json;

namespace tarn_agents {
namespace {

chat::Tools fetch(json::object config) {
  return aio::run_blocking([&]() -> aio::awaitable<chat::Tools> {
    LangchainMCPClient client(config);
    co_return co_await client.get_tools();
  });
}

chat::ToolOutput invoke(const chat::ToolPtr& tool, json::object args) {
  return aio::run_blocking([&]() -> aio::awaitable<chat::ToolOutput> { co_return co_await tool->ainvoke(args); });
}

aio::awaitable<mcp::CallToolResult> shout(json::object arguments) {
  std::string text(arguments.at("message").as_string());
  if (text.empty()) co_return mcp::CallToolResult::text("nothing to shout", true);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  co_return mcp::CallToolResult::text(text);
}

// An SSE server whose one tool has blanks in its name.
class SseServer {
 public:
  SseServer() {
    auto server = std::make_shared<mcp::Server>("shouter");
    json::object schema{{"type", "object"}, {"properties", {{"message", {{"type", "string"}}}}}};
    server->add_tool(mcp::ServerTool("shout it out", "Shouts", schema, shout));
    mcp::mount_sse(http_, server);
    http_.start();
  }
  ~SseServer() { http_.stop(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(http_.port()) + "/sse"; }

 private:
  net::Server http_;
};

TEST(LangchainMCPClient, ToolsOfEveryServerInConfigurationOrder) {
  SseServer sse;
  json::object config{
      {"fake", {{"command", FAKE_MCP_STDIO_SERVER}, {"args", json::array{"ok"}}, {"transport", "stdio"}}},
      {"shouter", {{"url", sse.url()}, {"transport", "sse"}}}};
  chat::Tools tools = fetch(config);
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0]->name, "echo");
  EXPECT_EQ(tools[1]->name, "add");
  EXPECT_EQ(tools[2]->name, "shout it out");
  EXPECT_EQ(tools[0]->description, "the echo tool");
  EXPECT_EQ(tools[0]->args_schema.at("type"), "object");

  // A renamed tool still calls the server's tool by its published name; each
  // call opens a session of its own.
  tools[2]->name = "shout_it_out";
  EXPECT_EQ(invoke(tools[2], {{"message", "hello"}}).json(), "HELLO");
  EXPECT_EQ(invoke(tools[0], {{"message", "hi"}}).json(), "Echo: hi");
  try {
    invoke(tools[2], {{"message", ""}});
    ADD_FAILURE() << "a tool error is raised";
  } catch (const common::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "MCP tool execution failed: nothing to shout");
  }
}

TEST(LangchainMCPClient, ToolOutputOfAnAnswer) {
  mcp::CallToolResult two_texts;
  two_texts.content = json::parse(R"([{"type":"text","text":"a"},{"type":"image","data":"AA==","mimeType":"image/png"},
                                      {"type":"text","text":"b"}])").as_array();
  EXPECT_EQ(McpTool::output_of(two_texts).json(), "a\nb");
  mcp::CallToolResult structured;
  structured.structured_content = json::parse(R"({"sum": 5})");
  EXPECT_EQ(McpTool::output_of(structured).json(), json::parse(R"({"sum": 5})"));
  mcp::CallToolResult image_only;
  image_only.content = json::parse(R"([{"type":"image","data":"AA==","mimeType":"image/png"}])").as_array();
  EXPECT_EQ(McpTool::output_of(image_only).json(), json::value(image_only.content));
}

TEST(LangchainMCPClient, SettingsThatCannotWorkAreValueErrorsNamingTheServer) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"s": {"transport": "carrier-pigeon", "url": "http://x"}})",
       "MCP server 's': unsupported transport 'carrier-pigeon' (expected 'stdio', 'sse' or 'streamable-http')"},
      {R"({"s": {"transport": "stdio"}})", "MCP server 's': the stdio transport needs a 'command'"},
      {R"({"s": {"command": "x", "args": "--flag"}})", "MCP server 's': 'args' must be a list of texts"},
      {R"({"s": {"command": "x", "env": {"A": 1}}})", "MCP server 's': 'env.A' must be a text"},
      {R"({"s": {"transport": "sse"}})", "MCP server 's': the HTTP transports need a 'url'"},
      {R"({"s": {"url": "ftp://x/sse"}})", "MCP server 's': 'url' must be an http or https address, not 'ftp://x/sse'"},
      {R"({"s": {"url": "http://x/mcp", "timeout": -1}})", "MCP server 's': 'timeout' must be a positive number of seconds"},
      {R"({"s": {"api_key": "k"}})", "MCP server 's': a 'command' or a 'url' is needed"},
      {R"({"s": "stdio"})", "MCP server 's': its settings must be a map"},
      {R"({"s": {"command": "x", "max_message_bytes": 0}})",
       "MCP server 's': 'max_message_bytes' must be a whole number of bytes from 1 to 1073741824"},
      {R"({"s": {"url": "http://x/mcp", "max_message_bytes": 1.5}})",
       "MCP server 's': 'max_message_bytes' must be a whole number of bytes from 1 to 1073741824"},
      {R"({"s": {"url": "http://x/sse", "max_message_bytes": "16 MB"}})",
       "MCP server 's': 'max_message_bytes' must be a whole number of bytes from 1 to 1073741824"},
      {R"({"s": {"command": "x", "max_message_bytes": 2147483648}})",
       "MCP server 's': 'max_message_bytes' must be a whole number of bytes from 1 to 1073741824"},
  };
  for (const auto& [config, message] : cases) {
    SCOPED_TRACE(config);
    try {
      fetch(json::parse(config).as_object());
      ADD_FAILURE() << "accepted";
    } catch (const common::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(LangchainMCPClient, AServerThatFailsFailsTheFetchWithTheTransportsError) {
  json::object config{{"gone", {{"command", "/no/such/server"}, {"transport", "stdio"}}}};
  try {
    fetch(config);
    ADD_FAILURE() << "fetched";
  } catch (const common::ConnectionError& e) {
    EXPECT_STREQ(e.what(), "Failed to start MCP server '/no/such/server': No such file or directory");
  }
}

// Records the Authorization header of every request and refuses it (with
// `echo`, quoting the header in its refusal, as some servers do).
class HeaderRecorder {
 public:
  explicit HeaderRecorder(bool echo = false) {
    http_.route("*", "/*", [this, echo](net::Exchange& exchange) -> aio::awaitable<net::ServerResponse> {
      std::lock_guard lock(mutex_);
      seen_.push_back(exchange.request().header("Authorization").value_or("<none>"));
      co_return net::ServerResponse::text(echo ? "no (" + seen_.back() + ")" : std::string("no"), 401);
    });
    http_.start();
  }
  ~HeaderRecorder() { http_.stop(); }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(http_.port()) + path; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  net::Server http_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST(LangchainMCPClient, ApiKeyGoesOutAsBearerTokenOnlyWhenNotEmpty) {
  HeaderRecorder recorder;
  const std::vector<json::object> configs = {
      {{"a", {{"url", recorder.url("/mcp/")}, {"transport", "streamable-http"}, {"api_key", "sk-1"}}}},
      {{"b", {{"url", recorder.url("/sse")}, {"transport", "sse"}, {"api_key", "sk-2"}}}},
      {{"c", {{"url", recorder.url("/mcp/")}, {"transport", "streamable-http"}, {"api_key", ""}}}},
  };
  for (const json::object& config : configs) {
    try {
      fetch(config);
      ADD_FAILURE() << "fetched";
    } catch (const common::ConnectionError& e) {
      EXPECT_NE(std::string(e.what()).find("answered HTTP 401 Unauthorized: no"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"Bearer sk-1", "Bearer sk-2", "<none>"}));
}

// The official TypeScript SDK's server, whose tool "sized" answers a text of
// the size asked for, over each transport; the settings of one server.
struct SdkServerWire {
  std::string kind;
  std::optional<interop::NodePeer> peer;

  explicit SdkServerWire(std::string kind) : kind(std::move(kind)) {
    if (this->kind != "stdio") peer.emplace("mcp_sdk_server.mjs", std::vector<std::string>{this->kind});
  }
  json::object settings() const {
    if (kind == "stdio")
      return {{"command", "node"},
              {"args", json::array{interop::source_dir() + "/tests/interop/mcp_sdk_server.mjs", "stdio"}},
              {"transport", "stdio"}};
    return {{"url", peer->base_url() + (kind == "sse" ? "/sse" : "/mcp")}, {"transport", kind}};
  }
};

chat::ToolPtr sized_tool(json::object config) {
  for (chat::ToolPtr& tool : fetch(std::move(config)))
    if (tool->name == "sized") return tool;
  throw std::runtime_error("no tool 'sized'");
}

TEST(LangchainMCPClient, ATenMegabyteResultReachesTheToolOnEveryTransportOnceTheServersLimitAllowsIt) {
  constexpr std::size_t TEN_MB = 10 * 1000 * 1000;
  for (const std::string kind : {"stdio", "sse", "streamable-http"}) {
    SCOPED_TRACE(kind);
    SdkServerWire wire(kind);
    json::object raised = wire.settings();
    raised["max_message_bytes"] = 16 * 1024 * 1024;
    json::value output = invoke(sized_tool({{"big", raised}}), {{"bytes", TEN_MB}}).json();
    EXPECT_EQ(output.as_string().size(), TEN_MB);
    try {
      invoke(sized_tool({{"default", wire.settings()}}), {{"bytes", TEN_MB}});
      ADD_FAILURE() << "took a message over the default limit";
    } catch (const mcp::McpError& e) {
      EXPECT_NE(std::string(e.what()).find("sent a message larger than the limit of 4194304 bytes (max_message_bytes)"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(LangchainMCPClient, ABearerTokenQuotedInARefusalStaysOutOfTheError) {
  HeaderRecorder recorder(true);
  const std::string token = "mcp-bearer-token-0123456789";
  for (const char* transport : {"streamable-http", "sse"}) {
    try {
      fetch(json::object{{"s", {{"url", recorder.url(std::string_view(transport) == "sse" ? "/sse" : "/mcp/")},
                                {"transport", transport},
                                {"api_key", token}}}});
      ADD_FAILURE() << "fetched";
    } catch (const common::ConnectionError& e) {
      EXPECT_NE(std::string(e.what()).find("answered HTTP 401 Unauthorized: no (Bearer [redacted])"), std::string::npos)
          << e.what();
      EXPECT_EQ(std::string(e.what()).find(token), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarn_agents
