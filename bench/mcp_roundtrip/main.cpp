// bench_mcp_roundtrip [calls] [server]
//
// Calls per second and p50/p99 latency of one "tools/call" round trip, one
// call at a time in one session, for our client and for the official
// TypeScript client (run by Node from tests/interop):
// - over stdio, each client starting its own copy of the same server program;
//   `server` is "ours" (this program serving an echo tool over stdio,
//   default), "weather" (the example weather server, once its program is
//   built) or "everything" (the npm everything server's echo tool);
// - over streamable HTTP, both to our server with the echo tool, in a child
//   process of this program (so its work is not counted with ours).
// Prints both and the ratio ours / theirs (below 1: ours is faster).

#include "child_process.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/mcp/serve_stdio.hpp"
#include "tarn_agents/platform/mcp/stdio_transport.hpp"
#include "tarn_agents/platform/mcp/streamable_http_transport.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace mcp = tarn_agents::mcp;
namespace net = tarn_agents::net;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int WARMUP = 50;

struct Stats {
  double calls_per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
};

// A server program over stdio, or a URL over streamable HTTP.
struct Target {
  std::string command;
  std::vector<std::string> args;
  std::string tool;
  json::object arguments;
  std::string url;
};

Stats stats_of(std::vector<double> latencies_us, double seconds) {
  std::sort(latencies_us.begin(), latencies_us.end());
  auto at = [&](double q) { return latencies_us[std::min(latencies_us.size() - 1, std::size_t(q * latencies_us.size()))]; };
  return {static_cast<double>(latencies_us.size()) / seconds, at(0.50), at(0.99)};
}

std::unique_ptr<mcp::ClientTransport> transport_to(const Target& target) {
  if (target.url.empty())
    return std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{target.command, target.args});
  mcp::HttpSettings settings;
  settings.url = target.url;
  return std::make_unique<mcp::StreamableHttpTransport>(settings);
}

aio::awaitable<Stats> ours(Target target, int calls) {
  mcp::ClientSession session(transport_to(target));
  co_await session.initialize();
  for (int i = 0; i < WARMUP; ++i) co_await session.call_tool(target.tool, target.arguments);
  std::vector<double> latencies;
  latencies.reserve(calls);
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    const auto t0 = Clock::now();
    mcp::CallToolResult result = co_await session.call_tool(target.tool, target.arguments);
    if (result.is_error) throw std::runtime_error("the tool failed");
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  co_await session.close();
  co_return stats_of(std::move(latencies), seconds);
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

Stats theirs(const Target& target, int calls) {
  std::string command = "node " + quoted(std::string(TARN_SOURCE_DIR) + "/tests/interop/mcp_sdk_roundtrip.mjs") + " " +
                        std::to_string(calls) + " " + std::to_string(WARMUP) + " " + quoted(target.tool) + " " +
                        quoted(json::serialize(target.arguments)) + " -- ";
  if (target.url.empty()) {
    command += quoted(target.command);
    for (const auto& arg : target.args) command += " " + quoted(arg);
  } else {
    command += "http " + quoted(target.url);
  }
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run node");
  std::string out;
  char buffer[65536];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  if (::pclose(pipe) != 0) throw std::runtime_error("the TypeScript client failed (did `npm ci` run in tests/interop?)");
  json::object report = json::parse(out).as_object();
  std::vector<double> latencies;
  for (const auto& value : report.at("latencies_us").as_array()) latencies.push_back(value.to_number<double>());
  return stats_of(std::move(latencies), report.at("seconds").to_number<double>());
}

void print(const char* who, const Stats& s) {
  std::printf("%-22s %10.0f calls/s   p50 %8.1f us   p99 %8.1f us\n", who, s.calls_per_second, s.p50_us, s.p99_us);
}

void compare(const Target& target, int calls) {
  const Stats our_stats = aio::run_blocking([&] { return ours(target, calls); });
  const Stats their_stats = theirs(target, calls);
  print("ours (C++)", our_stats);
  print("TypeScript SDK client", their_stats);
  std::printf("ratio ours/theirs: p50 %.2f   p99 %.2f   calls/s %.2f\n", our_stats.p50_us / their_stats.p50_us,
              our_stats.p99_us / their_stats.p99_us, our_stats.calls_per_second / their_stats.calls_per_second);
}

aio::awaitable<mcp::CallToolResult> echo(json::object arguments) {
  co_return mcp::CallToolResult::text("Echo: " + std::string(arguments.at("message").as_string()));
}

std::shared_ptr<mcp::Server> echo_server() {
  auto server = std::make_shared<mcp::Server>("bench-echo");
  json::object schema{{"type", "object"},
                      {"properties", {{"message", {{"type", "string"}}}}},
                      {"required", json::array{"message"}}};
  server->add_tool(mcp::ServerTool("echo", "Echoes its message", schema, echo));
  return server;
}

int serve_over_stdio() {
  mcp::serve_stdio(*echo_server());
  return 0;
}

// The child's side: our streamable-HTTP server with the echo tool.
int serve_over_http() {
  const bench::ChildServing serving;  // first: the server's threads inherit its signal mask
  net::Server http(net::ServerOptions{.threads = 2});
  mcp::mount_streamable_http(http, echo_server(), "/mcp/");
  serving.announce_and_wait(http.start());
  http.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve-http") return serve_over_http();
  if (argc > 1 && std::string(argv[1]) == "--serve-stdio") return serve_over_stdio();
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::string server = argc > 2 ? argv[2] : "ours";
  Target target;
  if (server == "ours") {
    target = {bench::self_path(), {"--serve-stdio"}, "echo", {{"message", "hello"}}, ""};
  } else if (server == "everything") {
    target = {"node",
              {std::string(TARN_SOURCE_DIR) +
                   "/tests/interop/node_modules/@modelcontextprotocol/server-everything/dist/index.js",
               "stdio"},
              "echo",
              {{"message", "hello"}},
              ""};
  } else {
    target = {WEATHER_SERVER, {}, "get_weather_forecast", {{"day", "monday"}}, ""};
  }
  std::printf("MCP tools/call round trip over stdio, %d calls, server: %s\n", calls, server.c_str());
  compare(target, calls);

  bench::ChildServer http({bench::self_path(), "--serve-http"});
  Target over_http{"", {}, "echo", {{"message", "hello"}}, "http://127.0.0.1:" + std::to_string(http.port()) + "/mcp/"};
  std::printf("\nMCP tools/call round trip over streamable HTTP, %d calls, server: ours (echo, child process)\n",
              calls);
  compare(over_http, calls);
  return 0;
}
