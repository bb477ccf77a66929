#include "bare_echo_server.hpp"

#include "child_process.hpp"

#include "tarn_agents/platform/net/server.hpp"

#include <algorithm>
#include <string>
#include <thread>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace bench {

int serve_bare_echo() {
  const bench::ChildServing serving;  // first: the server's threads inherit its signal mask

  // The same thread count and idle timeout as the A2A echo server.
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  net::Server server({.threads = threads, .idle_timeout = std::chrono::seconds(60)});
  // The load generator checks for a "result" carrying the sent text.
  server.route("POST", "/", [](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
    co_return net::ServerResponse::text(R"({"jsonrpc":"2.0","result":)" + ex.request().body + "}", 200,
                                        "application/json");
  });
  serving.announce_and_wait(server.start());
  server.stop(std::chrono::milliseconds(500));
  return 0;
}

}  // namespace bench
