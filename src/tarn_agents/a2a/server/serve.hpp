#pragma once
// Serving an A2A application until the process is told to stop.
//
//   int main(int argc, char** argv) {
//     StopSignals stop_signals;          // first, before any thread starts
//     ...
//     serve(app, host, port, stop_signals);
//   }

#include "tarn_agents/platform/a2a/server_application.hpp"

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

// Serves `app` on host:port with one thread per core, logs where, and
// returns after a stop signal once the requests in progress have ended (or
// their grace time has passed). common::ConnectionError when the address
// cannot be bound.
void serve(const a2a::WebApplication& app, const std::string& host, int port, const StopSignals& stop_signals);

}  // namespace tarn_agents
