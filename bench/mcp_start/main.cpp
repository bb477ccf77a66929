// bench_mcp_start [megabytes] [starts] [sessions]
//
// What starting an MCP stdio server costs, beside posix_spawnp in the same
// run:
// - one start: ChildProcess starting `true` (found on PATH) with its three
//   pipes, against posix_spawnp doing the same (three pipes, standard
//   input, output and error placed, signals reset), one of each in turn,
//   `starts` times (default 200), in a process that first allocates and
//   touches `megabytes` MB (default 0: the program's own few MB; 2048 for
//   an application of 2 GB). Prints the medians and the 90th percentiles,
//   the ratio ours / posix_spawnp, and whether ours is within the target:
//   3x posix_spawnp's median + 2 ms;
// - `sessions` (default 200) stdio sessions opened at once on one loop
//   (each started and initialized) to this program serving an echo tool,
//   against as many copies started with posix_spawnp and each written an
//   "initialize" and read its answer.

#include "child_process.hpp"
#include "percentile.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/mcp/child_process.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/serve_stdio.hpp"
#include "tarn_agents/platform/mcp/server.hpp"
#include "tarn_agents/platform/mcp/stdio_transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace aio = tarn_agents::aio;
namespace asio = boost::asio;
namespace mcp = tarn_agents::mcp;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `megabytes` of memory, every page written, kept for the run.
std::vector<char> touched_memory(std::size_t megabytes) {
  std::vector<char> memory(megabytes << 20);
  for (std::size_t at = 0; at < memory.size(); at += 4096) memory[at] = 1;
  return memory;
}

struct Pipes {
  int fds[3][2];  // in, out, err: [0] read end, [1] write end
  Pipes() {
    for (auto& pipe : fds)
      if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  void close_all() {
    for (auto& pipe : fds)
      for (int& fd : pipe)
        if (fd >= 0) ::close(std::exchange(fd, -1));
  }
};

// posix_spawnp with the pipes and signal reset a stdio start needs; the
// child's pid. Its ends of the pipes are closed here, the parent's are the
// caller's.
pid_t spawn_with_pipes(const std::vector<std::string>& args, Pipes& pipes) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, pipes.fds[0][0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes.fds[1][1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes.fds[2][1], STDERR_FILENO);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  for (int fd : {pipes.fds[0][0], pipes.fds[1][1], pipes.fds[2][1]}) ::close(fd);
  pipes.fds[0][0] = pipes.fds[1][1] = pipes.fds[2][1] = -1;
  if (error != 0) throw std::runtime_error(std::string("posix_spawnp failed: ") + std::strerror(error));
  return pid;
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

struct Figures {
  double median_ms = 0;
  double p90_ms = 0;
};

Figures figures_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {bench::percentile(samples, 50), bench::percentile(samples, 90)};
}

void compare_starts(int starts) {
  asio::io_context loop;
  std::vector<double> ours, theirs;
  for (int i = 0; i < starts; ++i) {
    {
      const auto start = Clock::now();
      mcp::ChildProcess child(loop.get_executor(), mcp::ProcessOptions{"true", {}});
      ours.push_back(ms_since(start));
    }  // killed (it may have ended) and reaped
    const auto start = Clock::now();
    Pipes pipes;
    const pid_t pid = spawn_with_pipes({"true"}, pipes);
    theirs.push_back(ms_since(start));
    pipes.close_all();
    reap(pid);
  }
  const Figures our = figures_of(ours), their = figures_of(theirs);
  std::printf("  ChildProcess   median %7.3f ms   p90 %7.3f ms\n", our.median_ms, our.p90_ms);
  std::printf("  posix_spawnp   median %7.3f ms   p90 %7.3f ms\n", their.median_ms, their.p90_ms);
  const double bound = 3 * their.median_ms + 2;
  std::printf("  ratio ours/posix_spawnp: median %.2f   p90 %.2f   target (median <= 3x + 2 ms = %.3f ms): %s\n",
              our.median_ms / their.median_ms, our.p90_ms / their.p90_ms, bound,
              our.median_ms <= bound ? "met" : "MISSED");
}

aio::awaitable<mcp::CallToolResult> echo(json::object arguments) {
  co_return mcp::CallToolResult::text("Echo: " + std::string(arguments.at("message").as_string()));
}

int serve_over_stdio() {
  mcp::Server server("bench-echo");
  json::object schema{{"type", "object"}, {"properties", {{"message", {{"type", "string"}}}}}};
  server.add_tool(mcp::ServerTool("echo", "Echoes its message", schema, echo));
  mcp::serve_stdio(server);
  return 0;
}

// `count` sessions started and initialized at once on one loop; the time
// until the last is initialized.
double open_sessions_ours(int count) {
  return aio::run_blocking([count]() -> aio::awaitable<double> {
    const auto executor = co_await aio::current_executor();
    std::vector<std::unique_ptr<mcp::ClientSession>> sessions;
    for (int i = 0; i < count; ++i)
      sessions.push_back(std::make_unique<mcp::ClientSession>(
          std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{bench::self_path(), {"--serve-stdio"}}),
          mcp::SessionOptions{.request_timeout = std::chrono::seconds(120)}));
    asio::steady_timer all_done(executor, Clock::time_point::max());
    int pending = count;
    int failed = 0;
    const auto start = Clock::now();
    for (auto& session : sessions)
      asio::co_spawn(
          executor, [&session]() -> aio::awaitable<void> { co_await session->initialize(); },
          [&](std::exception_ptr error) {
            if (error) ++failed;
            if (--pending == 0) all_done.cancel();
          });
    boost::system::error_code ignored;
    co_await all_done.async_wait(asio::redirect_error(aio::use_awaitable, ignored));
    const double elapsed = ms_since(start);
    for (auto& session : sessions) co_await session->close();
    if (failed != 0) throw std::runtime_error(std::to_string(failed) + " sessions failed to open");
    co_return elapsed;
  });
}

// `count` copies of the server started with posix_spawnp, each written an
// "initialize"; the time until the last has answered.
double open_sessions_posix_spawnp(int count) {
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"bench","version":"0"}}})"
      "\n";
  struct Server {
    Pipes pipes;
    pid_t pid = -1;
    bool answered = false;
  };
  std::vector<Server> servers(static_cast<std::size_t>(count));
  const auto start = Clock::now();
  for (auto& server : servers) {
    server.pid = spawn_with_pipes({bench::self_path(), "--serve-stdio"}, server.pipes);
    if (::write(server.pipes.fds[0][1], initialize.data(), initialize.size()) != static_cast<ssize_t>(initialize.size()))
      throw std::runtime_error("cannot write to a server");
  }
  int answered = 0;
  while (answered < count) {
    std::vector<pollfd> waiting;
    for (auto& server : servers)
      if (!server.answered) waiting.push_back({server.pipes.fds[1][0], POLLIN, 0});
    if (::poll(waiting.data(), waiting.size(), 120000) <= 0) throw std::runtime_error("the servers do not answer");
    for (const pollfd& ready : waiting) {
      if (!ready.revents) continue;
      char buffer[4096];
      if (::read(ready.fd, buffer, sizeof buffer) <= 0) throw std::runtime_error("a server ended");
      for (auto& server : servers)
        if (server.pipes.fds[1][0] == ready.fd && !server.answered) {
          server.answered = true;  // its answer is one short line, read whole
          ++answered;
        }
    }
  }
  const double elapsed = ms_since(start);
  for (auto& server : servers) {
    server.pipes.close_all();  // the end of its input ends it
    reap(server.pid);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve-stdio") return serve_over_stdio();
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const int starts = argc > 2 ? std::atoi(argv[2]) : 200;
  const int sessions = argc > 3 ? std::atoi(argv[3]) : 200;
  const std::vector<char> memory = touched_memory(megabytes);
  std::printf("MCP stdio start, %d starts each, in a process of %ld MB (%zu MB allocated and touched)\n", starts,
              bench::rss_kb_of("/proc/self") / 1024, megabytes);
  compare_starts(starts);
  if (sessions > 0) {
    std::printf("\n%d stdio sessions opened at once (started and initialized), server: this program's echo\n",
                sessions);
    const double ours = open_sessions_ours(sessions);
    const double theirs = open_sessions_posix_spawnp(sessions);
    std::printf("  ClientSession on one loop         %8.0f ms\n", ours);
    std::printf("  posix_spawnp + initialize by hand %8.0f ms\n", theirs);
    std::printf("  ratio ours/posix_spawnp: %.2f\n", ours / theirs);
  }
  return 0;
}
