// bench_mcp_roundtrip [calls] [server]
//
// Calls per second and p50/p99 latency of one "tools/call" round trip over
// stdio, one call at a time in one session, for our client and for the
// official TypeScript client (run by Node from tests/interop), each starting
// its own copy of the same server program. `server` is "weather" (the example
// weather server, default) or "everything" (the npm everything server's echo
// tool). Prints both and the ratio ours / theirs (below 1: ours is faster).

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/stdio_transport.hpp"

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
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int WARMUP = 50;

struct Stats {
  double calls_per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
};

struct Target {
  std::string command;
  std::vector<std::string> args;
  std::string tool;
  json::object arguments;
};

Stats stats_of(std::vector<double> latencies_us, double seconds) {
  std::sort(latencies_us.begin(), latencies_us.end());
  auto at = [&](double q) { return latencies_us[std::min(latencies_us.size() - 1, std::size_t(q * latencies_us.size()))]; };
  return {static_cast<double>(latencies_us.size()) / seconds, at(0.50), at(0.99)};
}

aio::awaitable<Stats> ours(Target target, int calls) {
  mcp::ClientSession session(std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{target.command, target.args}));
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
                        quoted(json::serialize(target.arguments)) + " -- " + quoted(target.command);
  for (const auto& arg : target.args) command += " " + quoted(arg);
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

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::string server = argc > 2 ? argv[2] : "weather";
  Target target;
  if (server == "everything") {
    target = {"node",
              {std::string(TARN_SOURCE_DIR) +
                   "/tests/interop/node_modules/@modelcontextprotocol/server-everything/dist/index.js",
               "stdio"},
              "echo",
              {{"message", "hello"}}};
  } else {
    target = {WEATHER_SERVER, {}, "get_weather_forecast", {{"day", "monday"}}};
  }
  std::printf("MCP tools/call round trip over stdio, %d calls, server: %s\n", calls, server.c_str());
  const Stats our_stats = aio::run_blocking([&] { return ours(target, calls); });
  const Stats their_stats = theirs(target, calls);
  print("ours (C++)", our_stats);
  print("TypeScript SDK client", their_stats);
  std::printf("ratio ours/theirs: p50 %.2f   p99 %.2f   calls/s %.2f\n", our_stats.p50_us / their_stats.p50_us,
              our_stats.p99_us / their_stats.p99_us, our_stats.calls_per_second / their_stats.calls_per_second);
  return 0;
}
