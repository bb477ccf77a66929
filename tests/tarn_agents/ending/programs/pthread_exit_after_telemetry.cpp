// A program whose main thread ends by pthread_exit(), as a program may end
// that leaves its work to other threads: the process then ends with its
// last thread. Before that, it starts telemetry (Sentry at the DSN it is
// given), reports an error, shuts telemetry down and does blocking work, so
// that every kind of thread the library keeps has run in it. Its status is
// 0 when it ended with its last thread; a library thread that stays keeps it
// until its alarm (SIGALRM).

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/ordo_core/telemetry.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace aio = tarn_agents::aio;
namespace ordo_core = tarn_agents::ordo_core;

int main(int argc, char** argv) {
  ::alarm(60);  // far past the pool's idle end
  if (argc != 2) return 2;
  ordo_core::init_telemetry({.sentry_config = {.dsn = argv[1], .environment = "ending"}});
  try {
    throw tarn_agents::common::RuntimeError("the main thread");
  } catch (const std::exception&) {
    tarn_agents::logkit::get_logger("tarn_agents.ending.pthread_exit").exception("an error in the main thread");
  }
  if (!ordo_core::flush_telemetry(std::chrono::seconds(10))) return 3;
  ordo_core::shutdown_telemetry(std::chrono::seconds(2));
  const std::string digest = aio::run_blocking([]() -> aio::awaitable<std::string> {
    co_return co_await aio::offload([] { return tarn_agents::common::sha256_hex("pool"); });
  });
  if (digest.size() != 64) return 4;
  ::pthread_exit(nullptr);
}
