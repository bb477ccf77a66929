// A process that ends (std::exit, or a return from main, whose equivalent is
// std::exit on the main thread) while the library's threads still run:
// server loops serving requests that offload blocking work, a thread waiting
// in run_blocking, blocking work that lasts far longer than any exit should
// wait. The process-wide objects those threads use (the blocking pool, the
// trimmer's timer on it, the named loops) are never destroyed, so each row
// ends with the status it asked for, and none waits for the work in flight.

#include "tarn_agents/agent/tool_managers/detail/blocking_call.hpp"
#include "tarn_agents/ending/ending_rows.hpp"
#include "support/child_process.hpp"
#include "tarn_agents/platform/aio/free_memory.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace tarn_agents::testing::exit_rows {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Blocking calls begun on the pool (or on a blocking call's own thread).
std::atomic<int> blocking_calls_begun{0};

void wait_for_calls_begun(int count) {
  while (blocking_calls_begun.load() < count) std::this_thread::sleep_for(1ms);
}

// Never returns: the row's process ends on another thread.
[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

int short_blocking_call() {
  blocking_calls_begun.fetch_add(1);
  std::this_thread::sleep_for(2ms);
  return 1;
}

aio::awaitable<net::ServerResponse> offloading_handler(net::Exchange&) {
  auto call = short_blocking_call;
  int done = co_await aio::offload(call);
  co_return net::ServerResponse::text(std::to_string(done));
}

// Ends the process with `Status` from the handler.
template <int Status>
aio::awaitable<net::ServerResponse> exiting_handler(net::Exchange&) {
  std::exit(Status);
  co_return net::ServerResponse::text("not reached");
}

// Ends the process with `Status` from blocking work.
template <int Status>
aio::awaitable<net::ServerResponse> exit_in_offloaded_work_handler(net::Exchange&) {
  auto call = [] { std::exit(Status); };
  co_await aio::offload(call);
  co_return net::ServerResponse::text("not reached");
}

template <int Status>
aio::awaitable<void> offload_then_exit() {
  auto call = short_blocking_call;
  co_await aio::offload(call);
  std::exit(Status);
}

// Ends the process with `Status` on a worker the handler waits for
// (run_blocking_anywhere on a loop thread moves to a worker).
template <int Status>
aio::awaitable<net::ServerResponse> exit_in_worker_handler(net::Exchange&) {
  aio::run_blocking_anywhere(offload_then_exit<Status>);
  co_return net::ServerResponse::text("not reached");
}

void add_routes(net::Server& server) {
  server.route("POST", "/work", offloading_handler);
  server.route("GET", "/exit", exiting_handler<3>);
  server.route("GET", "/exit-in-work", exit_in_offloaded_work_handler<4>);
  server.route("GET", "/exit-in-worker", exit_in_worker_handler<5>);
}

net::ServerOptions server_options() { return net::ServerOptions{.threads = 4}; }

// Sends `request` on a new connection and reads the answer to its end.
void send(int port, const std::string& request) {
  asio::io_context ctx;
  asio::ip::tcp::socket socket(ctx);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
  if (ec) return;
  asio::write(socket, asio::buffer(request), ec);
  if (ec) return;
  std::string reply;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
}

// Clients that send requests without end: some large enough that the server
// asks for a trim of the memory they freed (free_memory.hpp), which runs on
// the pool and visits each loop.
void start_clients(int port, int count) {
  const std::string small = "POST /work HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";
  const std::string body(aio::LARGE_WORK_BYTES + 1024, 'x');
  const std::string large = "POST /work HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
  for (int i = 0; i < count; ++i) {
    std::thread([port, request = i % 2 == 0 ? large : small] {
      for (;;) send(port, request);
    }).detach();
  }
}

void get(int port, const std::string& path) {
  send(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

// Starts a server never stopped nor destroyed, reachable from a static as an
// application's leaked server would be from its own; returns its port.
int start_leaked_server() {
  static net::Server* server = new net::Server(server_options());
  add_routes(*server);
  return server->start();
}

// Asks the leaked server for `path` once its clients' requests offload.
void get_while_requests_offload(const std::string& path) {
  const int port = start_leaked_server();
  start_clients(port, 6);
  wait_for_calls_begun(50);
  get(port, path);
}

aio::awaitable<void> offload_without_end() {
  auto call = short_blocking_call;
  for (;;) co_await aio::offload(call);
}

constexpr auto LONG_CALL = 60s;
// Far under the long call: the row fails only when the exit waits for it.
constexpr unsigned LONG_CALL_HANG_BOUND_SECONDS = 20;

int long_blocking_call() {
  blocking_calls_begun.fetch_add(1);
  std::this_thread::sleep_for(LONG_CALL);
  return 1;
}

aio::awaitable<void> offload_long_call() {
  auto call = long_blocking_call;
  co_await aio::offload(call);
}

aio::awaitable<void> long_call_on_own_thread() {
  auto call = long_blocking_call;
  co_await run_blocking_call(call);
}

aio::awaitable<net::ServerResponse> long_call_handler(net::Exchange&) {
  auto call = long_blocking_call;
  co_await aio::offload(call);
  co_return net::ServerResponse::text("not reached");
}

// A server's ordinary stop waits 7 s for a handler on a long call (its grace,
// then the wait for the cancelled handler); at the process's end about 1.25 s.
constexpr unsigned STATIC_SERVER_EXIT_HANG_BOUND_SECONDS = 5;

// A thread that waits in run_blocking for `make`'s coroutine, never joined.
template <class F>
void wait_in_run_blocking(F make) {
  std::thread([make] { aio::run_blocking(make); }).detach();
}

const EndingRows exit_rows{{
    {"ReturnFromMainWithALeakedServerWhileRequestsOffload",
     [] {
       start_clients(start_leaked_server(), 6);
       wait_for_calls_begun(50);
       std::exit(0);
     }},
    {"ReturnFromMainWithAStaticServerWhileRequestsOffload",
     [] {
       static net::Server server(server_options());
       add_routes(server);
       start_clients(server.start(), 6);
       wait_for_calls_begun(50);
       std::exit(0);
     }},
    {"ReturnFromMainWithAStaticServerWhileAHandlerWaitsOnALongCall",
     [] {
       static net::Server server(server_options());
       server.route("GET", "/long", long_call_handler);
       const int port = server.start();
       std::thread([port] { get(port, "/long"); }).detach();
       wait_for_calls_begun(1);
       end_child_hung_after(STATIC_SERVER_EXIT_HANG_BOUND_SECONDS);
       std::exit(0);
     }},
    {"ExitFromAHandlerWhileRequestsOffload",
     [] {
       get_while_requests_offload("/exit");
       wait_for_the_end();
     },
     3},
    {"ExitFromOffloadedWorkWhileRequestsOffload",
     [] {
       get_while_requests_offload("/exit-in-work");
       wait_for_the_end();
     },
     4},
    {"ExitFromAWorkerWhileRequestsOffload",
     [] {
       get_while_requests_offload("/exit-in-worker");
       wait_for_the_end();
     },
     5},
    {"ReturnFromMainWhileAThreadWaitsInRunBlockingOnOffloadedWork",
     [] {
       wait_in_run_blocking(offload_without_end);
       wait_for_calls_begun(50);
       std::exit(0);
     }},
    {"ExitWhileAPoolThreadRunsALongCall",
     [] {
       wait_in_run_blocking(offload_long_call);
       wait_for_calls_begun(1);
       std::exit(0);
     },
     0, LONG_CALL_HANG_BOUND_SECONDS},
    {"ExitWhileABlockingCallRunsLongOnItsOwnThread",
     [] {
       wait_in_run_blocking(long_call_on_own_thread);
       wait_for_calls_begun(1);
       std::exit(0);
     },
     0, LONG_CALL_HANG_BOUND_SECONDS},
}};

}  // namespace
}  // namespace tarn_agents::testing::exit_rows
