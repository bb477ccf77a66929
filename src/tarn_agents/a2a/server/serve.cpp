#include "tarn_agents/a2a/server/serve.hpp"

#include "tarn_agents/logging/logger_manager.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>

namespace tarn_agents {

namespace {

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.a2a.server.serve");
  return instance;
}

}  // namespace

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

int StopSignals::wait() const {
  int received = 0;
  while (sigwait(&signals_, &received) != 0) {
  }
  return received;
}

net::ServerOptions serve_options(const std::string& host, int port) {
  net::ServerOptions options;
  options.host = host;
  options.port = port;
  options.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return options;
}

void serve(const a2a::WebApplication& app, const net::ServerOptions& options, const StopSignals& stop_signals) {
  net::Server server(options);
  app.mount(server);
  int bound = server.start();
  logger().info("Serving on http://" + options.host + ":" + std::to_string(bound) + " (Press CTRL+C to quit)");
  int received = stop_signals.wait();
  logger().info(std::string("Shutting down on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
  server.stop();
  logger().info("Server stopped");
}

void serve(const a2a::WebApplication& app, const std::string& host, int port, const StopSignals& stop_signals) {
  serve(app, serve_options(host, port), stop_signals);
}

}  // namespace tarn_agents
