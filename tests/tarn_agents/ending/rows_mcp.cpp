// An application that ends while an MCP stdio server it started has a call in
// flight, and the server ignores the end of its input and SIGTERM: the
// server ends with the application, whether it returns from main (std::exit
// on the main thread), calls exit() on another thread, or is killed. And an
// application whose main thread ends by pthread_exit() after a session ends
// with its last thread: nothing of the library's stays for a server it no
// longer has.
//
// The server outlives the row's own process if anything, so the application
// is a process of its own: the row forks it and becomes the subreaper of what
// it leaves behind. The server is then the row's child once the application
// has ended, so the row sees it end (and reaps it: its process id names no
// other process meanwhile).

#include "tarn_agents/ending/ending_rows.hpp"
#include "support/child_process.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/mcp/client_session.hpp"
#include "tarn_agents/platform/mcp/stdio_transport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace tarn_agents::testing::mcp_rows {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

enum class End { return_from_main, exit_on_another_thread, killed };

// Ends the row with a failure it names.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

// Starts the stubborn server, calls a tool it never answers, and once the
// call is in flight writes the server's process id to `report` and sets
// `in_flight`. The call's own limit is far beyond the row's.
void call_forever(int report, std::promise<void>& in_flight) {
  aio::run_blocking([&]() -> aio::awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto transport = std::make_unique<mcp::StdioTransport>(mcp::ProcessOptions{FAKE_MCP_STDIO_SERVER, {"stubborn"}});
    mcp::StdioTransport* raw = transport.get();
    mcp::ClientSession session(std::move(transport), {.request_timeout = 600s});
    co_await session.initialize();
    auto told = [&]() -> aio::awaitable<void> {
      // The call went out before this runs (a pipe takes it at once).
      const pid_t server = raw->pid();
      if (::write(report, &server, sizeof server) != sizeof server) fail("the application could not report");
      in_flight.set_value();
      co_await aio::sleep(600s);
    };
    json::object args{{"message", "never answered"}};
    co_await (session.call_tool("echo", args) && told());
  });
}

// The application: a loop thread with the call in flight, and the end.
[[noreturn]] void application(int report, End end) {
  end_child_hung_after(60);
  std::promise<void> in_flight;
  std::thread loop([&] { call_forever(report, in_flight); });
  in_flight.get_future().wait();
  switch (end) {
    case End::return_from_main:
      std::exit(0);
    case End::exit_on_another_thread:
      std::thread([] { std::exit(0); }).detach();
      loop.join();  // never returns
      break;
    case End::killed:
      ::raise(SIGKILL);
      break;
  }
  std::_Exit(2);
}

// Waits up to `bound` for the process `pid`, a child, to end, and reaps it.
bool ended_within(pid_t pid, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The row: the application ends as `end` says, and its server is gone soon
// after. Gone means ended, not merely signalled: the bound is for a loaded
// machine (the kill itself is at once); a server left running would hang on
// for good.
[[noreturn]] void server_ends_with_its_application(End end) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail("cannot become a subreaper");
  int report[2];
  if (::pipe(report) != 0) fail("no pipe");
  const pid_t app = ::fork();
  if (app < 0) fail("cannot fork the application");
  if (app == 0) {
    ::close(report[0]);
    application(report[1], end);
  }
  ::close(report[1]);
  pid_t server = -1;
  if (::read(report[0], &server, sizeof server) != sizeof server || server <= 0) fail("the application started no server");
  int status = 0;
  while (::waitpid(app, &status, 0) < 0 && errno == EINTR) {
  }
  const bool ended_as_asked = end == End::killed ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                                                 : WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ended_as_asked) fail("the application did not end as it asked");
  if (!ended_within(server, 10s)) {
    ::kill(server, SIGKILL);
    ended_within(server, 10s);
    fail("the MCP server outlived its application");
  }
  std::exit(0);
}

// The application is a program of its own
// (programs/pthread_exit_after_mcp_session.cpp): the row's body runs under
// the test framework, whose frames would catch the unwinding of
// pthread_exit() on the main thread. glibc runs no thread_local destructor
// of a main thread that ends so while another thread still runs (the
// spawner waits a moment for another start): what the main thread's
// thread_locals hold is unreachable when the last thread exits, and
// LeakSanitizer would report it, which says nothing of how the process ends.
[[noreturn]] void ends_with_its_last_thread_after_a_session() {
  const char* options = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=0").c_str(), 1);
  ::execl(PTHREAD_EXIT_AFTER_MCP_SESSION, PTHREAD_EXIT_AFTER_MCP_SESSION, FAKE_MCP_STDIO_SERVER,
          static_cast<char*>(nullptr));
  fail("cannot run the application");
}

const EndingRows mcp_rows{{
    {"McpServerEndsWhenItsApplicationReturnsFromMain",
     [] { server_ends_with_its_application(End::return_from_main); }},
    {"McpServerEndsWhenItsApplicationExitsOnAnotherThread",
     [] { server_ends_with_its_application(End::exit_on_another_thread); }},
    {"McpServerEndsWhenItsApplicationIsKilled", [] { server_ends_with_its_application(End::killed); }},
#ifndef __SANITIZE_THREAD__
    // ThreadSanitizer keeps a thread of its own to the process's end, so no
    // process under it ends by its last thread's pthread_exit().
    {"ApplicationWhoseMainThreadCallsPthreadExitEndsAfterAnMcpSession",
     [] { ends_with_its_last_thread_after_a_session(); }, 0, 60},
#endif
}};

}  // namespace
}  // namespace tarn_agents::testing::mcp_rows
