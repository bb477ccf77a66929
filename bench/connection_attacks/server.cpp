// bench_connection_attacks_server
//
// The server with its default options (its connection bound from the
// descriptor limit: run it under `ulimit -n 1024` for the bound of 704) and
// three routes: GET /ok and POST /ok, each answering "ok", and GET /stream,
// a stream of two events 2 s apart. Prints
// "LISTENING <port>" and serves until SIGINT or SIGTERM. attacks.py starts it.

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>

namespace net = tarn_agents::net;

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads, which inherit it
  net::Server server(net::ServerOptions{.port = 0});
  for (const char* method : {"GET", "POST"})
    server.route(method, "/ok", [](net::Exchange&) -> tarn_agents::aio::awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text("ok");
    });
  server.route("GET", "/stream", [](net::Exchange& exchange) -> tarn_agents::aio::awaitable<net::ServerResponse> {
    co_await exchange.start_sse();
    co_await exchange.send_data("first");
    co_await tarn_agents::aio::sleep(std::chrono::seconds(2));
    co_await exchange.send_data("last");
    co_return net::ServerResponse{};
  });
  std::printf("LISTENING %d\n", server.start());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  server.stop();
  return 0;
}
