// A stop whose stopper thread cannot be made (the process is out of
// threads): it must neither throw out of ~Server (std::terminate) nor be
// lost. Outside the server, stop() ends the stop itself; on one of the
// server's own threads, the stopper is made once threads can be made again.
//
// Threads are refused the way a full process table refuses them: the child
// runs as a user of its own with RLIMIT_NPROC's soft limit at 0 (root is not
// bound by it), raised again within the hard limit once the case allows.

#include "tarn_agents/platform/net/server.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace net = tarn_agents::net;

namespace server_stopper {  // apart from the other files of the unity build
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

[[noreturn]] void fail_child(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// Whether a thread can be made now.
bool thread_can_be_made() {
  try {
    std::thread([] {}).join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Runs as "nobody" from here on, as RLIMIT_NPROC does not bind root.
void leave_root() {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) fail_child("cannot leave root");
}

void allow_threads(bool allowed) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NPROC, &limit);
  limit.rlim_cur = allowed ? limit.rlim_max : 0;
  if (::setrlimit(RLIMIT_NPROC, &limit) != 0) fail_child("cannot set RLIMIT_NPROC");
  if (thread_can_be_made() != allowed) fail_child(allowed ? "threads are still refused" : "threads are not refused");
}

// Sets its promise when destroyed: held by a route, it tells that the
// server's core, which keeps the routes, is gone.
struct SaysWhenFreed {
  std::promise<void>* freed;
  ~SaysWhenFreed() { freed->set_value(); }
};

std::string get(int port, const std::string& path) {
  asio::io_context ctx;
  tcp::socket socket(ctx);
  socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  asio::write(socket, asio::buffer("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string reply;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(reply), ec);  // until the server closes
  return reply;
}

// stop() and then ~Server outside the server: the stop ends on the calling
// thread, and the answer in progress still goes out.
[[noreturn]] void stop_outside_without_threads() {
  tarn_agents::testing::end_child_hung_after(120);
  leave_root();
  std::promise<void> freed;
  auto freed_future = freed.get_future();
  std::promise<void> in_handler;
  auto server = std::make_unique<net::Server>(net::ServerOptions{.threads = 2});
  server->route("GET", "/slow",
                [&in_handler, witness = std::make_shared<SaysWhenFreed>(&freed)](
                    net::Exchange&) -> tarn_agents::aio::awaitable<net::ServerResponse> {
                  in_handler.set_value();
                  std::this_thread::sleep_for(200ms);
                  co_return net::ServerResponse::text("done");
                });
  const int port = server->start();
  std::future<std::string> reply = std::async(std::launch::async, [port] { return get(port, "/slow"); });
  in_handler.get_future().wait();
  allow_threads(false);
  server->stop();
  if (server->running()) fail_child("the server runs after its stop");
  server.reset();
  allow_threads(true);
  const std::string answer = reply.get();
  if (!answer.ends_with("\r\n\r\ndone")) fail_child("the answer in progress was lost: " + answer);
  if (freed_future.wait_for(0s) != std::future_status::ready) fail_child("the server's core was not freed");
  std::exit(0);
}

// The last owner released in a handler (~Server on a loop thread) while no
// thread can be made: the handler goes on, and the stop ends once threads
// can be made again.
[[noreturn]] void release_on_own_thread_without_threads() {
  tarn_agents::testing::end_child_hung_after(120);
  leave_root();
  std::promise<void> freed;
  auto freed_future = freed.get_future();
  auto owner = std::make_shared<net::Server>(net::ServerOptions{.threads = 2});
  std::shared_ptr<net::Server>* last_owner = &owner;
  owner->route("GET", "/shutdown",
               [last_owner, witness = std::make_shared<SaysWhenFreed>(&freed)](
                   net::Exchange&) -> tarn_agents::aio::awaitable<net::ServerResponse> {
                 last_owner->reset();
                 co_return net::ServerResponse::text("stopping");
               });
  const int port = owner->start();
  allow_threads(false);
  const std::string answer = get(port, "/shutdown");
  if (!answer.ends_with("\r\n\r\nstopping")) fail_child("the handler's answer did not go out whole: " + answer);
  std::this_thread::sleep_for(300ms);  // a few tries of the stopper, all refused
  if (freed_future.wait_for(0s) == std::future_status::ready) fail_child("the core was freed with its loops running");
  allow_threads(true);
  if (freed_future.wait_for(60s) != std::future_status::ready) fail_child("the server's core was never freed");
  std::exit(0);
}

TEST(ServerStopper, AStopOutsideTheServerWithNoThreadToSpareEndsOnTheCallingThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stop_outside_without_threads(), ::testing::ExitedWithCode(0), tarn_agents::testing::reports_no_fault());
}

TEST(ServerStopper, AServerReleasedOnItsOwnThreadWithNoThreadToSpareStopsOnceOneCanBeMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(release_on_own_thread_without_threads(), ::testing::ExitedWithCode(0),
              tarn_agents::testing::reports_no_fault());
}

}  // namespace
}  // namespace server_stopper
