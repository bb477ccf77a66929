#pragma once
// Serving an A2A application until the process is told to stop.
//
//   int main(int argc, char** argv) {
//     StopSignals stop_signals;          // first, before any thread starts
//     ...
//     serve(app, host, port, stop_signals);
//   }
//
// With limits of one's own (see net::ServerOptions):
//
//     net::ServerOptions options = serve_options(host, port);
//     options.body_limit = 50 * 1024 * 1024;
//     options.max_requests_per_address = 0;  // behind a reverse proxy: one address
//     serve(app, options, stop_signals);

#include "tarn_agents/platform/a2a/server_application.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <csignal>
#include <string>

namespace tarn_agents {

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it
// starts afterwards, so that `wait` alone receives them.
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Returns the signal that arrived.
  int wait() const;

 private:
  sigset_t signals_;
};

// The options serve(app, host, port, stop_signals) serves with: the
// server's default limits (the descriptor limit raised to its hard limit
// when the server starts, the connection bound left to it, no share of the
// connections for one client address), on host:port, one thread per core.
net::ServerOptions serve_options(const std::string& host, int port);

// Serves `app` with `options` (address, threads, limits), logs where, and
// returns after a stop signal once the requests in progress have ended (or
// their grace time has passed). common::ConnectionError when the address
// cannot be bound.
void serve(const a2a::WebApplication& app, const net::ServerOptions& options, const StopSignals& stop_signals);
// serve(app, serve_options(host, port), stop_signals).
void serve(const a2a::WebApplication& app, const std::string& host, int port, const StopSignals& stop_signals);

}  // namespace tarn_agents
