// What a stdio MCP server gets when the client starts it, and starts in
// applications that fork or run servers: the program found as execvp finds
// it, or a start that says why not; only standard input, output and error;
// a fresh signal handling; the open-files limit the application began with;
// every start returning while another thread forks workers; and the
// library's spawner threads gone once their children are.
//
// The started program is `cat`: it opens nothing of its own, so /proc shows
// what it was given. Once it has echoed a line back it has finished loading
// (the loader's own descriptors are closed) and waits on its input.

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/scoped_environment.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/open_files_limit.hpp"
#include "tarn_agents/platform/mcp/child_process.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace common = tarn_agents::common;
namespace mcp = tarn_agents::mcp;
namespace net = tarn_agents::net;
using tarn_agents::testing::end_child_hung_after;
using tarn_agents::testing::reports_no_fault;
using tarn_agents::testing::ScopedEnvironment;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ends a test's child process with a failure it names.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Writes a line to the child's input and reads it back from its output,
// within `bound`: then the program runs and waits on its input.
bool echoes(mcp::ChildProcess& child, std::chrono::milliseconds bound = 20s) {
  const std::string line = "ready\n";
  if (::write(child.stdin_pipe().native_handle(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return false;
  std::string got;
  const auto until = Clock::now() + bound;
  while (got.size() < line.size() && Clock::now() < until) {
    pollfd ready{child.stdout_pipe().native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t size = ::read(ready.fd, buffer, sizeof buffer);
    if (size <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(size));
  }
  return got == line;
}

// The descriptors open in the process `pid`, ascending.
std::vector<int> open_descriptors(pid_t pid) {
  std::vector<int> fds;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return fds;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// The value of a line of /proc/<pid>/status ("SigIgn", ...).
std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) {
      std::istringstream value(line.substr(name.size() + 1));
      std::string word;
      value >> word;
      return word;
    }
  return "";
}

// The soft open-files limit of the process `pid` ("Max open files").
std::string open_files_soft_limit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);)
    if (line.starts_with("Max open files")) {
      std::istringstream values(line.substr(std::string("Max open files").size()));
      std::string soft;
      values >> soft;
      return soft;
    }
  return "";
}

// How a start ended: the error's text, or "" when the program runs.
std::string start_outcome(const mcp::ProcessOptions& options) {
  asio::io_context loop;
  try {
    mcp::ChildProcess child(loop.get_executor(), options);
    return echoes(child) ? "" : "started, but does not echo";
  } catch (const common::ConnectionError& e) {
    return e.what();
  }
}

void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

TEST(StdioChildStart, TheProgramIsFoundAsExecvpFindsItOrTheStartSaysWhyNot) {
  const std::string root = ::testing::TempDir() + "stdio_child_start_" + std::to_string(::getpid());
  for (const char* folder : {"", "/denied", "/runs", "/empty"}) ::mkdir((root + folder).c_str(), 0755);
  // Not executable first on the path, executable after it.
  write_file(root + "/denied/fake-tool", "#!/bin/sh\nexec /bin/cat\n", 0644);
  write_file(root + "/runs/fake-tool", "#!/bin/sh\nexec /bin/cat\n", 0755);
  write_file(root + "/runs/not-a-program", "\x7f" "ELF but not really", 0755);
  struct Case {
    std::string path;  // PATH
    mcp::ProcessOptions options;
    std::string error;  // "" when it runs
  };
  const std::vector<Case> cases = {
      {root + "/empty:" + root + "/denied:" + root + "/runs", {"fake-tool", {}}, ""},
      {root + "/denied", {"fake-tool", {}}, "Failed to start MCP server 'fake-tool': Permission denied"},
      {root + "/empty", {"fake-tool", {}}, "Failed to start MCP server 'fake-tool': No such file or directory"},
      // An empty folder on the path is the working directory.
      {root + "/empty:", {"fake-tool", {}, {}, root + "/runs"}, ""},
      {root + "/empty", {"./fake-tool", {}, {}, root + "/runs"}, ""},
      {root + "/empty", {root + "/runs/not-a-program", {}},
       "Failed to start MCP server '" + root + "/runs/not-a-program': Exec format error"},
      {root + "/empty", {root + "/runs", {}}, "Failed to start MCP server '" + root + "/runs': Permission denied"},
      {root + "/runs", {"fake-tool", {}, {}, root + "/no-such-folder"},
       "Failed to start MCP server 'fake-tool': No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.path + " command=" + c.options.command + " cwd=" + c.options.cwd);
    ScopedEnvironment environment;
    environment.set("PATH", c.path);
    EXPECT_EQ(start_outcome(c.options), c.error);
  }
  std::system(("rm -rf '" + root + "'").c_str());
}

// A connection to `port` that the server has accepted and answered (its
// end is open in this process); -1 when none.
int answered_connection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  pollfd ready{fd, POLLIN, 0};
  char buffer[256];
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
      ::poll(&ready, 1, 20000) != 1 || ::read(fd, buffer, sizeof buffer) <= 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The application's listening socket and its connections stay its own: a
// stopped server's port is free again while the child runs on.
TEST(StdioChildStart, TheServerGetsOnlyStandardDescriptorsAndAStoppedServersPortIsFreeAgain) {
  net::Server server(net::ServerOptions{});
  const int port = server.start();
  const int connection = answered_connection(port);
  ASSERT_GE(connection, 0);
  asio::io_context loop;
  mcp::ChildProcess child(loop.get_executor(), mcp::ProcessOptions{"cat", {}});
  ASSERT_TRUE(echoes(child));
  EXPECT_EQ(open_descriptors(child.pid()), (std::vector<int>{0, 1, 2}));
  ::close(connection);
  server.stop();
  net::Server again(net::ServerOptions{.port = port});
  EXPECT_NO_THROW(again.start());
  EXPECT_EQ(child.poll_exit(), std::nullopt) << "the child ended";
  again.stop();
}

std::uint64_t signal_bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// The signals the process `pid` ignores.
std::uint64_t ignored_by(pid_t pid) { return std::stoull(status_field(pid, "SigIgn"), nullptr, 16); }

// In a process of its own, started with SIGHUP ignored (as nohup starts a
// program) and SIGPIPE and SIGXFSZ too (as a program started by Python
// without restore_signals, or after a static initializer of its own
// ignored them before the library's), which lowers its open-files limit
// below the hard one before the library raises it, then ignores SIGPIPE,
// handles SIGUSR2 and blocks SIGUSR1: the child has the default handling of
// every signal but SIGHUP (and any other the process was started with
// ignored), blocks none, and gets the lowered limit.
[[noreturn]] void child_gets_a_fresh_start() {
  const std::uint64_t restored = signal_bit(SIGPIPE) | signal_bit(SIGXFSZ);
  const std::uint64_t ignored_at_start = ignored_by(::getpid());
  if ((ignored_at_start & (restored | signal_bit(SIGHUP))) != (restored | signal_bit(SIGHUP)))
    fail("the test process was not started with SIGHUP, SIGPIPE and SIGXFSZ ignored");
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 512) fail("the hard open-files limit is too low for the test");
  limit.rlim_cur = 256;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || !common::raise_open_files_limit()) fail("cannot raise the limit");
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGUSR2, [](int) {});
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  asio::io_context loop;
  mcp::ChildProcess child(loop.get_executor(), mcp::ProcessOptions{"cat", {}});
  if (!echoes(child)) fail("cat does not echo");
  if (ignored_by(child.pid()) != (ignored_at_start & ~restored))
    fail("SigIgn " + status_field(child.pid(), "SigIgn") + ", started with " + status_field(::getpid(), "SigIgn"));
  if (const std::string caught = status_field(child.pid(), "SigCgt"); std::stoull(caught, nullptr, 16) != 0)
    fail("SigCgt " + caught);
  if (const std::string blocked_there = status_field(child.pid(), "SigBlk"); std::stoull(blocked_there, nullptr, 16) != 0)
    fail("SigBlk " + blocked_there);
  if (const std::string soft = open_files_soft_limit(child.pid()); soft != "256") fail("open files " + soft);
  std::exit(0);
}

TEST(StdioChildStart, TheServerGetsAFreshSignalHandlingAndTheOpenFilesLimitTheApplicationBeganWith) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child is a program started anew
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  const int signals[] = {SIGHUP, SIGPIPE, SIGXFSZ};
  struct sigaction before[3] {};
  for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &ignore, &before[i]);
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        child_gets_a_fresh_start();
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
  for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &before[i], nullptr);
}

// An application that ignores SIGPIPE from a static initializer of its own,
// as servers do, here this test program. In a shared link the library's
// initializers run first, in a static link this one may: either way the
// started program finds SIGPIPE and SIGXFSZ at their default.
const bool sigpipe_ignored_by_a_static_initializer = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

TEST(StdioChildStart, TheServerGetsSigpipeAndSigxfszAtTheirDefaultWhenTheApplicationIgnoresThem) {
  ASSERT_TRUE(sigpipe_ignored_by_a_static_initializer);
  ASSERT_TRUE(ignored_by(::getpid()) & signal_bit(SIGPIPE));
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &before);
  asio::io_context loop;
  mcp::ChildProcess child(loop.get_executor(), mcp::ProcessOptions{"cat", {}});
  ASSERT_TRUE(echoes(child));
  EXPECT_EQ(ignored_by(child.pid()) & (signal_bit(SIGPIPE) | signal_bit(SIGXFSZ)), 0u)
      << "SigIgn " << status_field(child.pid(), "SigIgn");
  ::sigaction(SIGXFSZ, &before, nullptr);
}

// A worker of a pre-fork application: it forks without exec and runs
// until the parent closes `hold`.
[[noreturn]] void pre_fork_worker(int hold_read, int hold_write) {
  ::alarm(120);
  ::close(hold_write);
  char byte;
  while (::read(hold_read, &byte, 1) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

[[noreturn]] void starts_beside_forked_workers() {
  int hold[2];
  if (::pipe2(hold, O_CLOEXEC) != 0) fail("no pipe");
  std::atomic<bool> starting{true};
  std::mutex workers_mutex;
  std::vector<pid_t> workers;
  std::thread forker([&] {
    for (int n = 0; starting && n < 100; ++n) {
      const pid_t worker = ::fork();
      if (worker == 0) pre_fork_worker(hold[0], hold[1]);
      if (worker < 0) break;
      std::lock_guard lock(workers_mutex);
      workers.push_back(worker);
      std::this_thread::sleep_for(10ms);
    }
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 3; ++t)
    starters.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        asio::io_context loop;
        try {
          mcp::ChildProcess child(loop.get_executor(), mcp::ProcessOptions{"cat", {}});
          if (!echoes(child)) ++failures;
        } catch (const common::ConnectionError& e) {
          std::fprintf(stderr, "%s\n", e.what());
          ++failures;
        }
      }
    });
  for (auto& starter : starters) starter.join();
  starting = false;
  forker.join();
  if (failures != 0) fail(std::to_string(failures.load()) + " starts failed");
  ::close(hold[1]);
  const auto until = Clock::now() + 60s;
  for (pid_t worker : workers) {
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(worker, &status, WNOHANG)) == 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    if (done != worker || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a worker did not end as it should");
  }
  std::exit(0);
}

TEST(StdioChildStart, EveryStartReturnsWhileAnotherThreadForksWorkers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(240);
        starts_beside_forked_workers();
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

// A worker forked while the application has a server running (and the
// spawner that started it) starts servers of its own, and its copy of the
// application's server is not its to end: dropping it leaves the server
// running. (A fork while another thread allocates is not made here: the
// sanitizers' allocator is not fork-safe.)
[[noreturn]] void forked_worker_starts_its_own() {
  asio::io_context loop;
  auto servers = std::make_unique<mcp::ChildProcess>(loop.get_executor(), mcp::ProcessOptions{"cat", {}});
  if (!echoes(*servers)) fail("cat does not echo");
  const pid_t worker = ::fork();
  if (worker == 0) {
    ::alarm(60);
    servers.reset();
    asio::io_context worker_loop;
    mcp::ChildProcess own(worker_loop.get_executor(), mcp::ProcessOptions{"cat", {}});
    ::_exit(echoes(own) ? 0 : 1);
  }
  int status = 0;
  const auto until = Clock::now() + 60s;
  pid_t done = 0;
  while ((done = ::waitpid(worker, &status, WNOHANG)) == 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
  if (done != worker || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the worker's start failed");
  if (servers->poll_exit() || !echoes(*servers)) fail("the worker ended the application's server");
  std::exit(0);
}

TEST(StdioChildStart, AForkedWorkerStartsServersOfItsOwnAndLeavesTheApplicationsAlone) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer ends the child of a multi-threaded process when it starts a thread";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_child_hung_after(120);
        forked_worker_starts_its_own();
      },
      ::testing::ExitedWithCode(0), reports_no_fault());
}

// The library's threads that start the children, by their name.
int spawner_threads() {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  while (const dirent* entry = tasks ? ::readdir(tasks) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "tarn-mcp-spawn") ++count;
  }
  if (tasks) ::closedir(tasks);
  return count;
}

bool within(std::chrono::milliseconds bound, auto done) {
  const auto until = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(StdioChildStart, TheSpawnerThreadsEndWithTheirLastChild) {
  ASSERT_TRUE(within(10s, [] { return spawner_threads() == 0; })) << "spawners left by other tests";
  {
    asio::io_context loop;
    std::vector<std::unique_ptr<mcp::ChildProcess>> children;
    std::mutex children_mutex;
    std::vector<std::thread> starters;
    for (int t = 0; t < 4; ++t)
      starters.emplace_back([&] {
        for (int i = 0; i < 3; ++i) {
          auto child = std::make_unique<mcp::ChildProcess>(loop.get_executor(), mcp::ProcessOptions{"cat", {}});
          std::lock_guard lock(children_mutex);
          children.push_back(std::move(child));
        }
      });
    for (auto& starter : starters) starter.join();
    EXPECT_GE(spawner_threads(), 1);
    // Some children end before the others: their spawners stay for the rest.
    children.resize(6);
    for (auto& child : children) EXPECT_TRUE(echoes(*child));
  }
  EXPECT_TRUE(within(10s, [] { return spawner_threads() == 0; })) << spawner_threads() << " spawners left";
  // And the next start makes one again.
  EXPECT_EQ(start_outcome({"cat", {}}), "");
}

}  // namespace
