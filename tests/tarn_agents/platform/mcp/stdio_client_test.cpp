// The client over stdio against a server program that misbehaves on purpose:
// the handshake, paging, the server's own requests, and every fault ending in
// a clear error for that call, within its time-out, with the child reaped.

#include <gtest/gtest.h>

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "support/log_capture.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/stdio_transport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace mcp = tarn_agents::mcp;
namespace json = boost::json;

namespace {

using namespace std::chrono_literals;

// Whether `pid` is gone for good: reaped, so not even a zombie is left.
bool reaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

struct Outcome {
  std::string error_kind;  // empty when the call succeeded
  std::string error;
  std::string text;
  pid_t pid = -1;
};

// Starts the fake in `mode`, initializes, calls "echo" with `timeout` and
// closes. The handshake has the session's own limit: the start of a
// sanitized child on a loaded machine may take longer than the call's.
Outcome call_in_mode(const std::string& mode, std::chrono::milliseconds timeout = 5s) {
  return aio::run_blocking([&]() -> aio::awaitable<Outcome> {
    Outcome outcome;
    auto transport = std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{FAKE_MCP_STDIO_SERVER, {mode}});
    mcp::StdioTransport* raw = transport.get();
    mcp::ClientSession session(std::move(transport), {.request_timeout = 10s});
    try {
      co_await session.initialize();
      outcome.pid = raw->pid();
      json::object args{{"message", "hi"}};
      mcp::CallToolResult result = co_await session.call_tool("echo", args, timeout);
      outcome.text = result.texts().at(0);
    } catch (const common::Error& e) {
      outcome.error_kind = e.kind();
      outcome.error = e.what();
    }
    co_await session.close();
    co_return outcome;
  });
}

TEST(StdioClient, InitializesListsEveryPageAndCalls) {
  auto [tools, text, version] = aio::run_blocking([]() -> aio::awaitable<std::tuple<std::vector<mcp::Tool>, std::string, std::string>> {
    mcp::ClientSession session(std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{FAKE_MCP_STDIO_SERVER, {"ok"}}));
    mcp::InitializeResult init = co_await session.initialize();
    std::vector<mcp::Tool> tools = co_await session.list_tools();
    json::object args{{"message", "hello"}};
    mcp::CallToolResult result = co_await session.call_tool("echo", args);
    co_await session.ping();
    co_await session.close();
    co_return std::make_tuple(tools, result.texts().at(0), init.protocol_version);
  });
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].name, "echo");
  EXPECT_EQ(tools[1].name, "add");
  EXPECT_EQ(tools[0].input_schema.at("type"), "object");
  EXPECT_EQ(text, "Echo: hello");
  EXPECT_EQ(version, "2025-06-18");
}

TEST(StdioClient, AnswersTheServersRequestsAndIgnoresItsNotifications) {
  Outcome outcome = call_in_mode("server-requests");
  ASSERT_EQ(outcome.error, "");
  EXPECT_NE(outcome.text.find(R"({"jsonrpc":"2.0","id":"s1","result":{}})"), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.text.find(R"("id":"s2","error":{"code":-32601,"message":"Method not found"})"), std::string::npos)
      << outcome.text;
}

TEST(StdioClient, NegotiatesTheProtocolRevision) {
  EXPECT_EQ(call_in_mode("old-version").error, "");
  Outcome refused = call_in_mode("bad-version");
  EXPECT_EQ(refused.error_kind, "McpError");
  EXPECT_NE(refused.error.find("'1999-01-01'"), std::string::npos) << refused.error;
}

TEST(StdioClient, FaultsFailTheCallClearlyAndLeaveNoChild) {
  struct Case {
    std::string mode;
    std::string kind;
    std::string says;
    std::chrono::milliseconds timeout = 30s;  // ends well before it
  };
  const std::vector<Case> cases = {
      {"not-json", "McpError", "wrote a line that is not JSON: 'this is not json'"},
      {"wrong-id", "TimeoutError", "MCP request 'tools/call'", 3s},
      {"silent", "TimeoutError", "timed out after 0.5 s", 500ms},
      {"exit", "ConnectionError", "exited with status 3; its error output: fake server ready | fatal: giving up"},
      {"huge", "McpError", "sent a message larger than the limit of 4194304 bytes (max_message_bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome = call_in_mode(c.mode, c.timeout);
    EXPECT_EQ(outcome.error_kind, c.kind);
    EXPECT_NE(outcome.error.find(c.says), std::string::npos) << outcome.error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);  // a slow machine reads 4 MiB in seconds
    ASSERT_GT(outcome.pid, 0);
    EXPECT_TRUE(reaped(outcome.pid));
  }
}

// Starts a call and abandons it after `after`, the way a cancelled run does.
aio::awaitable<void> abandon_call(mcp::ClientSession& session, std::chrono::milliseconds after) {
  using namespace boost::asio::experimental::awaitable_operators;
  json::object args;
  auto call = session.call_tool("echo", args);
  auto sleep = aio::sleep(after);
  co_await (std::move(call) || std::move(sleep));
}

TEST(StdioClient, TimedOutAndCancelledCallsAreCancelledAtTheServerAndItsErrorOutputLogged) {
  tarn_agents::testing::LogCapture capture("mcp.client.stdio");
  aio::run_blocking([]() -> aio::awaitable<void> {
    // The start of a sanitized child on a busy machine may take longer than
    // the calls' own limits.
    mcp::ClientSession session(std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{FAKE_MCP_STDIO_SERVER, {"silent"}}),
                               {.request_timeout = 10s});
    co_await session.initialize();
    json::object args;
    try {
      co_await session.call_tool("echo", args, 300ms);
    } catch (const common::TimeoutError&) {
    }
    co_await abandon_call(session, 100ms);
    // The server writes what it received to its error output; a ping that
    // times out too gives it the time to do so.
    json::object no_params;
    try {
      co_await session.request("ping", no_params, 300ms);
    } catch (const common::TimeoutError&) {
    }
    co_await session.close();
  });
  std::string log;
  for (const auto& line : capture.records()) log += line.message + "\n";
  EXPECT_NE(log.find("fake server ready"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(received: {"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2,)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("requestId":2,"reason":"The request timed out")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("requestId":3,"reason":"The request was cancelled")"), std::string::npos) << log;
}

TEST(StdioClient, AServerThatIgnoresTheEndOfItsInputAndSigtermIsKilled) {
  Outcome outcome = call_in_mode("stubborn", 200ms);
  EXPECT_EQ(outcome.error_kind, "TimeoutError");
  EXPECT_TRUE(reaped(outcome.pid));
}

TEST(StdioClient, AProgramThatCannotStartIsAConnectionError) {
  Outcome outcome = aio::run_blocking([]() -> aio::awaitable<Outcome> {
    Outcome out;
    mcp::ClientSession session(std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{"/no/such/mcp-server", {}}));
    try {
      co_await session.initialize();
    } catch (const common::Error& e) {
      out.error_kind = e.kind();
      out.error = e.what();
    }
    co_await session.close();
    co_return out;
  });
  EXPECT_EQ(outcome.error_kind, "ConnectionError");
  EXPECT_EQ(outcome.error, "Failed to start MCP server '/no/such/mcp-server': No such file or directory");
}

TEST(StdioClient, DroppingAnOpenSessionKillsAndReapsTheChild) {
  pid_t pid = aio::run_blocking([]() -> aio::awaitable<pid_t> {
    auto transport = std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{FAKE_MCP_STDIO_SERVER, {"stubborn"}});
    mcp::StdioTransport* raw = transport.get();
    mcp::ClientSession session(std::move(transport));
    co_await session.initialize();
    co_return raw->pid();
  });
  EXPECT_TRUE(reaped(pid));
}

// Makes in `session` a session on the fake in `mode` that may outlive the
// loops it is used on; returns its transport (the server's pid, once
// initialized).
mcp::StdioTransport* make_session(std::optional<mcp::ClientSession>& session, const char* mode) {
  auto transport = std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{FAKE_MCP_STDIO_SERVER, {mode}});
  mcp::StdioTransport* raw = transport.get();
  session.emplace(std::move(transport), mcp::SessionOptions{.request_timeout = 10s});
  return raw;
}

TEST(StdioClient, ASessionKeptPastItsLoopIsRefusedThenClosedWithoutIt) {
  std::optional<mcp::ClientSession> session;
  mcp::StdioTransport* raw = make_session(session, "stubborn");
  aio::run_blocking([&]() -> aio::awaitable<void> { co_await session->initialize(); });
  const pid_t pid = raw->pid();
  ASSERT_GT(pid, 0);
  // Its loop is gone: a request on another is refused, a close kills the
  // server at once, and neither touches the loop (a sanitizer would say).
  std::string refused = aio::run_blocking([&]() -> aio::awaitable<std::string> {
    try {
      co_await session->ping();
    } catch (const common::ConnectionError& e) {
      co_return e.what();
    }
    co_return "";
  });
  EXPECT_NE(refused.find("was started on a loop that has ended"), std::string::npos) << refused;
  aio::run_blocking([&]() -> aio::awaitable<void> { co_await session->close(); });
  EXPECT_TRUE(reaped(pid));
  session.reset();
}

TEST(StdioClient, ASessionDestroyedAfterItsLoopKillsItsServer) {
  std::optional<mcp::ClientSession> session;
  mcp::StdioTransport* raw = make_session(session, "stubborn");
  aio::run_blocking([&]() -> aio::awaitable<void> { co_await session->initialize(); });
  const pid_t pid = raw->pid();
  session.reset();
  EXPECT_TRUE(reaped(pid));
}

// The server ends with the process, not with the thread that started it
// (a worker's, a loop's): that thread may end long before the application.
TEST(StdioClient, AServerOutlivesTheThreadThatStartedIt) {
  std::optional<mcp::ClientSession> session;
  mcp::StdioTransport* raw = make_session(session, "ok");
  std::thread([&] { aio::run_blocking([&]() -> aio::awaitable<void> { co_await session->initialize(); }); }).join();
  const pid_t pid = raw->pid();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(200ms);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the server ended with the thread that started it";
  session.reset();
  EXPECT_TRUE(reaped(pid));
}

// Ctrl-C at a terminal reaches the application's foreground process group,
// so the server stays in the application's group.
TEST(StdioClient, TheServerIsInTheApplicationsProcessGroup) {
  aio::run_blocking([]() -> aio::awaitable<void> {
    auto transport = std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{FAKE_MCP_STDIO_SERVER, {"ok"}});
    mcp::StdioTransport* raw = transport.get();
    mcp::ClientSession session(std::move(transport), {.request_timeout = 10s});
    co_await session.initialize();
    EXPECT_EQ(::getpgid(raw->pid()), ::getpgrp());
    co_await session.close();
  });
}

// Whether the process `pid` running `program` has ended within `bound`: its
// command line is gone (a zombie has none) or names another program (its id
// handed on).
bool gone_within(pid_t pid, const std::string& program, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  do {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text;
    if (!std::getline(cmdline, text, '\0') || text != program) return true;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// What the server started is killed with it, though no process group of
// its own holds them together any more: found under it in /proc.
TEST(StdioClient, DroppingASessionKillsWhatItsServerStarted) {
  const std::string pid_file = ::testing::TempDir() + "mcp_server_descendant.pid";
  std::remove(pid_file.c_str());
  const std::string script = "sleep 300 & echo $! > '" + pid_file + "'; exec '" FAKE_MCP_STDIO_SERVER "' stubborn";
  pid_t server = aio::run_blocking([&]() -> aio::awaitable<pid_t> {
    auto transport = std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{"/bin/sh", {"-c", script}});
    mcp::StdioTransport* raw = transport.get();
    mcp::ClientSession session(std::move(transport), {.request_timeout = 10s});
    co_await session.initialize();
    co_return raw->pid();
  });
  EXPECT_TRUE(reaped(server));
  std::ifstream file(pid_file);
  pid_t sleeper = -1;
  ASSERT_TRUE(file >> sleeper);
  EXPECT_TRUE(gone_within(sleeper, "sleep", 10s));
  std::remove(pid_file.c_str());
}

}  // namespace
