#pragma once
// The frame every example server runs: read "--host" and "--port", then run
// the server's own steps (build the card and the agent, serve until
// stopped); an error ends the program with exit status 1.
//
//   int main(int argc, char** argv) {
//     return run_server(argc, argv, {.help = "Runs the ... server.", .default_port = 8001}, serve_weather_agent);
//   }

#include "examples/common/program.hpp"
#include "tarn_agents/a2a/server/serve.hpp"
#include "examples/common/server_command.hpp"

#include <functional>

namespace tarn_agents::examples {

using ServerMain = std::function<void(const HostPort& options, const StopSignals& stop_signals)>;

inline int run_server(int argc, char** argv, const ServerCommand& command, const ServerMain& server_main) {
  // Before any thread exists, so that only the serving loop receives them.
  StopSignals stop_signals;
  auto parsed = parse_server_command(argc, argv, command);
  if (!parsed.options) return parsed.exit_code;
  return run_program([&] { server_main(*parsed.options, stop_signals); });
}

}  // namespace tarn_agents::examples
