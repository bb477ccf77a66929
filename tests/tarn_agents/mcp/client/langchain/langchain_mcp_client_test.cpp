// The MCP client of the graph agents: settings read per server, tools of
// several servers in order, calls by the published name, tool errors, the
// bearer token, the message limit an agent sets per server, servers that
// cannot start named with the cause, and tools that cannot be used left out
// (for the ADK agents' client too, which shares the connection).

#include <gtest/gtest.h>

#include "interop/node_peer.hpp"
#include "support/log_capture.hpp"
#include "support/refusing_port.hpp"

#include "tarn_agents/mcp/client/google_adk/google_adk_mcp_client.hpp"
#include "tarn_agents/mcp/client/langchain/langchain_mcp_client.hpp"
#include "tarn_agents/mcp/client/langchain/mcp_tool.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/tool_schema_check.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <mutex>

namespace adk = tarn_agents::adk;
namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace mcp = tarn_agents::mcp;
namespace net = tarn_agents::net;
namespace json = boost::json;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents {
namespace {

// Connects, lists the tools and returns them after the client is gone, so the tests that call them
// also show that a tool does not need its client. Failures of the settings and of the connection
// both come out of here as exceptions.
chat::Tools fetch(json::object config) {
  return aio::run_blocking([&]() -> aio::awaitable<chat::Tools> {
    LangchainMCPClient client(config);
    co_return co_await client.get_tools();
  });
}

// Runs one tool call to its end in a blocking run of its own, separate from the one that fetched
// the tool.
chat::ToolOutput invoke(const chat::ToolPtr& tool, json::object args) {
  return aio::run_blocking([&]() -> aio::awaitable<chat::ToolOutput> { co_return co_await tool->ainvoke(args); });
}

aio::awaitable<mcp::CallToolResult> shout(json::object arguments) {
  std::string text(arguments.at("message").as_string());
  // An empty text is answered with a result flagged as an error, not with an exception, so the
  // test can follow how the client turns such a flag into one.
  if (text.empty()) co_return mcp::CallToolResult::text("nothing to shout", true);
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  co_return mcp::CallToolResult::text(text);
}

// An SSE server whose one tool has blanks in its name.
class SseServer {
 public:
  // The tool and the routes are in place before the server starts, so a client that connects at
  // once finds them.
  SseServer() {
    auto server = std::make_shared<mcp::Server>("shouter");
    json::object schema{{"type", "object"}, {"properties", {{"message", {{"type", "string"}}}}}};
    server->add_tool(mcp::ServerTool("shout it out", "Shouts", schema, shout));
    mcp::mount_sse(http_, server);
    http_.start();
  }
  ~SseServer() { http_.stop(); }
  // Call it on a started server: the address is put together from the port the server reports.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(http_.port()) + "/sse"; }

 private:
  net::Server http_;
};

TEST(LangchainMCPClient, ToolsOfEveryServerInConfigurationOrder) {
  // Has to outlive the calls below as well as the fetch, since they connect to it again.
  SseServer sse;
  json::object config{
      {"fake", {{"command", FAKE_MCP_STDIO_SERVER}, {"args", json::array{"ok"}}, {"transport", "stdio"}}},
      {"shouter", {{"url", sse.url()}, {"transport", "sse"}}}};
  chat::Tools tools = fetch(config);
  // Two tools from the first server and one from the second; the JSON object keeps its keys in the
  // order written, which gives the order of the servers.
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
    // The empty text makes `shout` answer with its error flag, and the tool raises it with a fixed
    // text in front.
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
  // The texts are joined by a line break and the image between them is dropped.
  EXPECT_EQ(McpTool::output_of(two_texts).json(), "a\nb");
  mcp::CallToolResult structured;
  structured.structured_content = json::parse(R"({"sum": 5})");
  // Without any content the structured value is handed on as it is.
  EXPECT_EQ(McpTool::output_of(structured).json(), json::parse(R"({"sum": 5})"));
  mcp::CallToolResult image_only;
  image_only.content = json::parse(R"([{"type":"image","data":"AA==","mimeType":"image/png"}])").as_array();
  // With neither a text nor a structured value the content list itself becomes the output, so the
  // image is not lost.
  EXPECT_EQ(McpTool::output_of(image_only).json(), json::value(image_only.content));
}

TEST(LangchainMCPClient, SettingsThatCannotWorkAreValueErrorsNamingTheServer) {
  // Several rows leave out "transport": a "command" alone is then checked as stdio and a "url"
  // alone as HTTP. The upper limit 1073741824 is 2 to the power of 30, and the row above it uses
  // twice that.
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
      // The settings are judged before a connection is tried: a row such as the negative timeout
      // has an otherwise usable address and still gives a ValueError, where a failed connection
      // would give a ConnectionError.
      fetch(json::parse(config).as_object());
      ADD_FAILURE() << "accepted";
    } catch (const common::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(LangchainMCPClient, AServerThatFailsFailsTheFetchWithTheTransportsError) {
  // The error starts with the key from the settings, "gone", and then quotes the command, so the
  // two can be told apart.
  json::object config{{"gone", {{"command", "/no/such/server"}, {"transport", "stdio"}}}};
  try {
    fetch(config);
    ADD_FAILURE() << "fetched";
  } catch (const common::ConnectionError& e) {
    EXPECT_STREQ(e.what(), "MCP server 'gone': Failed to start MCP server '/no/such/server': No such file or directory");
  }
}

// A server that cannot be started or reached is named as the settings name
// it, and what a failed start said on its error output is in the error,
// bounded however much it said.
TEST(LangchainMCPClient, AServerThatCannotStartOrBeReachedIsNamedWithTheCause) {
  testing::RefusingPort refusing;
  // Writes 2000 lines, about 30,000 bytes, before the line that matters. The error may hold fewer
  // than 2500, so most of the output has to go while its end is kept.
  const std::string noise = "for i in $(seq 1 2000); do echo \"noise line $i\"; done >&2; "
                            "echo \"the real cause\" >&2; exit 3";
  // `begins` has to match at the very start of the error and `holds` anywhere in it; for the
  // refused addresses `holds` is empty, so just the start and the length are checked.
  struct Case {
    json::object settings;
    std::string begins;
    std::vector<std::string> holds;
  };
  const std::vector<Case> cases = {
      {{{"command", "node"}, {"args", json::array{"/no/such/weather_server.js"}}},
       "MCP server 'weather': MCP server 'node' ",
       {"exited with status 1", "Cannot find module '/no/such/weather_server.js'"}},
      {{{"command", "sh"}, {"args", json::array{"-c", noise}}},
       "MCP server 'weather': MCP server 'sh' ",
       {"exited with status 3", "noise line 1 |", "the real cause"}},
      {{{"url", refusing.url() + "mcp"}, {"transport", "streamable-http"}},
       "MCP server 'weather': Failed to reach MCP server at '" + refusing.url() + "mcp': ",
       {}},
      {{{"url", refusing.url() + "sse"}, {"transport", "sse"}},
       "MCP server 'weather': Failed to reach MCP server at '" + refusing.url() + "sse': ",
       {}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(json::serialize(one.settings));
    try {
      fetch({{"weather", one.settings}});
      ADD_FAILURE() << "fetched";
    } catch (const common::ConnectionError& e) {
      const std::string text = e.what();
      // rfind with position 0 tries that position only, so a result of 0 means that the text
      // starts with `begins`.
      EXPECT_EQ(text.rfind(one.begins, 0), 0u) << text;
      for (const std::string& part : one.holds) EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
      EXPECT_LT(text.size(), 2500u);
    }
  }
}

// A server (the TypeScript SDK's) that publishes four tools that cannot be
// used among seven good ones: the bad ones are left out with a warning that
// names the server, the tool and the fault, and the good ones work.
TEST(LangchainMCPClient, ToolsThatCannotBeUsedAreLeftOutAndTheOthersKept) {
  // Set up before the fetch, because the warnings are logged while the tools are listed.
  testing::LogCapture log("mcp.client");
  const json::object config{
      {"faulty",
       {{"command", "node"},
        {"args", json::array{interop::source_dir() + "/tests/interop/mcp_tools_with_faults_server.mjs"}}}}};
  chat::Tools tools = fetch(config);
  std::vector<std::string> names;
  for (const chat::ToolPtr& tool : tools) names.push_back(tool->name);
  EXPECT_EQ(names, (std::vector<std::string>{"good_0", "good_1", "good_2", "good_3", "good_4", "good_5", "good_6"}));
  // Index 4 in this list is not the tool's place at the server, where unusable ones stand before
  // it. The answer "good 4" shows that leaving them out does not mix up the calls.
  EXPECT_EQ(invoke(tools[4], {{"message", "still here"}}).json(), "good 4: still here");

  // The schema faults are what the tool schema check says of them.
  auto fault_of = [](const char* name, const char* schema) {
    // Takes the wording from the check itself, so the expected warnings follow it when it changes.
    // If a schema were accepted, "no fault" would come back and the comparison below would fail.
    try {
      chat::check_tool_schema(name, json::parse(schema).as_object());
    } catch (const common::ValueError& e) {
      return std::string(e.what());
    }
    return std::string("no fault");
  };
  // The first two entries are readable tools with a bad schema and are named. The last two cannot
  // be read as tools; the one without a name is quoted whole, as there is nothing else to tell it
  // by.
  const std::vector<std::string> expected = {
      "MCP server 'faulty' published the tool 'misspelt_type', which cannot be used and is left out: " +
          fault_of("misspelt_type", R"({"type":"object","properties":{"x":{"type":"strnig"}}})"),
      "MCP server 'faulty' published the tool 'forbidden_required', which cannot be used and is left out: " +
          fault_of("forbidden_required",
                   R"({"type":"object","properties":{},"required":["y"],"additionalProperties":false})"),
      "MCP server 'faulty' published a tool that cannot be used, left out: the entry "
      R"({"description":"a tool without a name","inputSchema":{"type":"object","properties":{"message":)"
      R"({"type":"string"}},"required":["message"]}}: MCP tool lacks the member 'name')",
      "MCP server 'faulty' published a tool that cannot be used, left out: tool 'text_schema': MCP tool member "
      "'inputSchema' is not an object",
  };
  // Read before the ADK client runs, so the warnings of that second fetch cannot mix in. Both
  // lists are then sorted, which leaves the order of the warnings out of the comparison.
  std::vector<std::string> warnings = log.messages(logkit::WARNING);
  std::sort(warnings.begin(), warnings.end());
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(warnings, sorted);

  // The ADK agents' client takes any argument map to the server, so only
  // the entries that are no tool at all are left out there.
  adk::Tools adk_tools = aio::run_blocking([&]() -> aio::awaitable<adk::Tools> {
    GoogleADKMCPClient client(config);
    co_return co_await client.get_tools();
  });
  std::vector<std::string> adk_names;
  for (const adk::ToolPtr& tool : adk_tools) adk_names.push_back(tool->name);
  // Nine of the eleven published tools: the two with a bad schema stay in their published places,
  // and the two unreadable entries are missing.
  EXPECT_EQ(adk_names, (std::vector<std::string>{"good_0", "good_1", "misspelt_type", "good_2", "good_3",
                                                 "forbidden_required", "good_4", "good_5", "good_6"}));
}

// Records the Authorization header of every request and refuses it (with
// `echo`, quoting the header in its refusal, as some servers do).
class HeaderRecorder {
 public:
  explicit HeaderRecorder(bool echo = false) {
    // The handler keeps `this`, so the recorder must stay where it is while the server runs. The
    // lock lets the test read the list while requests come in, and it is held up to the answer, so
    // `seen_.back()` is the header of this very request.
    http_.route("*", "/*", [this, echo](net::Exchange& exchange) -> aio::awaitable<net::ServerResponse> {
      std::lock_guard lock(mutex_);
      seen_.push_back(exchange.request().header("Authorization").value_or("<none>"));
      co_return net::ServerResponse::text(echo ? "no (" + seen_.back() + ")" : std::string("no"), 401);
    });
    http_.start();
  }
  // Stops the server before the members go. They are destroyed in reverse order, so the list and
  // the mutex would otherwise be gone while a request could still use them.
  ~HeaderRecorder() { http_.stop(); }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(http_.port()) + path; }
  // Returns a copy made under the lock, which later requests cannot change.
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
  // One entry for one fetch: a refusal with 401 is not tried again. The empty key sends no header
  // at all, not a "Bearer " with nothing behind it.
  EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"Bearer sk-1", "Bearer sk-2", "<none>"}));
}

// The official TypeScript SDK's server, whose tool "sized" answers a text of
// the size asked for, over each transport; the settings of one server.
struct SdkServerWire {
  std::string kind;
  // Stays empty for stdio, where the client starts the server process itself; for the HTTP
  // transports the peer has to live as long as the tools are called.
  std::optional<interop::NodePeer> peer;

  explicit SdkServerWire(std::string kind) : kind(std::move(kind)) {
    // `this->kind` is needed: the parameter of the same name has been moved from by the time the
    // body runs.
    if (this->kind != "stdio") peer.emplace("mcp_sdk_server.mjs", std::vector<std::string>{this->kind});
  }
  json::object settings() const {
    if (kind == "stdio")
      return {{"command", "node"},
              {"args", json::array{interop::source_dir() + "/tests/interop/mcp_sdk_server.mjs", "stdio"}},
              {"transport", "stdio"}};
    // The kind serves as the peer's argument and as the transport's name, so its spelling has to
    // suit both.
    return {{"url", peer->base_url() + (kind == "sse" ? "/sse" : "/mcp")}, {"transport", kind}};
  }
};

// Returns a shared pointer, so the tool outlives the list it was found in. A missing tool is an
// exception here and not a null pointer that fails later.
chat::ToolPtr sized_tool(json::object config) {
  for (chat::ToolPtr& tool : fetch(std::move(config)))
    if (tool->name == "sized") return tool;
  throw std::runtime_error("no tool 'sized'");
}

TEST(LangchainMCPClient, ATenMegabyteResultReachesTheToolOnEveryTransportOnceTheServersLimitAllowsIt) {
  // Lies between the two limits in play: above the default of 4,194,304 bytes and below the raised
  // 16,777,216, with room left for the JSON around the text.
  constexpr std::size_t TEN_MB = 10 * 1000 * 1000;
  for (const std::string kind : {"stdio", "sse", "streamable-http"}) {
    SCOPED_TRACE(kind);
    SdkServerWire wire(kind);
    json::object raised = wire.settings();
    raised["max_message_bytes"] = 16 * 1024 * 1024;
    json::value output = invoke(sized_tool({{"big", raised}}), {{"bytes", TEN_MB}}).json();
    EXPECT_EQ(output.as_string().size(), TEN_MB);
    try {
      // The same server and call without the raised limit. Listing the tools still works, as that
      // message is small; the call itself then fails with the protocol's error type.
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
  // With `true` the server repeats the header in its refusal, which is how the token could get
  // into the error text.
  HeaderRecorder recorder(true);
  const std::string token = "mcp-bearer-token-0123456789";
  for (const char* transport : {"streamable-http", "sse"}) {
    try {
      fetch(json::object{{"s", {{"url", recorder.url(std::string_view(transport) == "sse" ? "/sse" : "/mcp/")},
                                {"transport", transport},
                                {"api_key", token}}}});
      ADD_FAILURE() << "fetched";
    } catch (const common::ConnectionError& e) {
      // Only the token is replaced: the status, the server's own words and "Bearer" stay readable.
      EXPECT_NE(std::string(e.what()).find("answered HTTP 401 Unauthorized: no (Bearer [redacted])"), std::string::npos)
          << e.what();
      EXPECT_EQ(std::string(e.what()).find(token), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarn_agents
