// Telemetry shut down while its Sentry server hangs, each way it is shut
// down, in a child process of its own: the process must end with status 0
// and no sanitizer report. The server never answers, so the worker's report
// fails by its own time-out and the worker logs a warning; a root handler
// ahead of Sentry's holds that warning while telemetry is ended and its
// objects let go of, so that the worker's copy of the handler list is the
// last to hold them: whatever that copy releases, on the worker's own
// thread, must wait for nothing and join nothing.

#include "hanging_port.hpp"
#include "support/child_process.hpp"

#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/ordo_core/detail/internal_log.hpp"
#include "tarn_agents/platform/ordo_core/telemetry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace ordo_core = tarn_agents::ordo_core;
namespace logkit = tarn_agents::logkit;

namespace {

using namespace std::chrono_literals;
using tarn_agents::testing::HangingPort;
using Clock = std::chrono::steady_clock;

std::atomic<bool> holding{false};         // the worker's warning is being held
std::atomic<bool> shut_down{false};       // telemetry was ended and let go of
std::atomic<bool> list_released{false};   // every list that held the last handler let it go
// Until when the warning is held at most: a while past the end of the
// shutdown's limit (then it has let go of everything), so that a shutdown
// that waits for the worker is not held up for long.
std::atomic<Clock::rep> hold_until{Clock::time_point::max().time_since_epoch().count()};

// Ahead of Sentry's handler: holds telemetry's own warnings (the worker's
// "Failed to send") as a handler writing to a slow pipe would.
class HoldingHandler : public logkit::Handler {
 protected:
  void emit(logkit::LogRecord& record) override {
    if (record.name != ordo_core::INTERNAL_LOGGER_NAME) return;
    holding = true;
    const auto safety = Clock::now() + 30s;
    while (!shut_down && Clock::now().time_since_epoch().count() < hold_until && Clock::now() < safety)
      std::this_thread::sleep_for(1ms);
  }
};

// Behind Sentry's handler: tells when the last copy of the handler list
// holding it was let go.
class LastHandler : public logkit::Handler {
 public:
  ~LastHandler() override { list_released = true; }

 protected:
  void emit(logkit::LogRecord&) override {}
};

std::shared_ptr<HoldingHandler> front;
std::shared_ptr<LastHandler> back;

void start_telemetry(const HangingPort& sentry) {
  ordo_core::init_telemetry({.sentry_config = {.dsn = "http://key@" + sentry.url() + "/1"}});
}

// The application's side once the shutdown returned: it lets go of its
// handlers, then waits (a while at most) for every copy of the handler list
// to be let go.
void let_go_of_the_handlers() {
  logkit::root_logger().remove_handler(front);
  logkit::root_logger().remove_handler(back);
  front.reset();
  back.reset();
  shut_down = true;
  const auto until = Clock::now() + 10s;
  while (!list_released && Clock::now() < until) std::this_thread::sleep_for(1ms);
  if (!list_released) std::_Exit(2);
}

enum class Ending { shutdown, second_init, exit };

// Runs in the child: telemetry against a server that never answers, an
// error reported, and once its report failed, telemetry ended the given way.
[[noreturn]] void end_telemetry_while_sentry_hangs(Ending ending) {
  HangingPort sentry;
  front = std::make_shared<HoldingHandler>();
  logkit::root_logger().add_handler(front);
  // Runs after the exit flush, which is registered later (exit hooks run in
  // reverse order), as an application's own exit hook may.
  if (ending == Ending::exit) std::atexit(let_go_of_the_handlers);
  start_telemetry(sentry);
  back = std::make_shared<LastHandler>();
  logkit::root_logger().add_handler(back);
  logkit::get_logger("tarn_agents.agent.test").error("never answered");
  // The report's request times out (two seconds) and the warning is held.
  const auto until = Clock::now() + 30s;
  while (!holding && Clock::now() < until) std::this_thread::sleep_for(1ms);
  if (!holding) std::_Exit(3);
  const auto limit = ending == Ending::shutdown ? 300ms : ordo_core::EXIT_FLUSH_TIMEOUT;
  hold_until = (Clock::now() + limit + 500ms).time_since_epoch().count();
  switch (ending) {
    case Ending::shutdown:
      ordo_core::shutdown_telemetry(limit);
      break;
    case Ending::second_init:
      start_telemetry(sentry);  // ends the first set-up within the exit limit
      break;
    case Ending::exit:
      std::exit(0);  // the exit flush ends telemetry
  }
  let_go_of_the_handlers();
  ordo_core::shutdown_telemetry(100ms);
  std::exit(0);
}

TEST(TelemetryShutdownWhileSentryHangs, EndsTheProcessCleanlyHoweverTelemetryIsEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* how;
    Ending ending;
  } cases[] = {{"shutdown_telemetry", Ending::shutdown},
               {"a second init_telemetry", Ending::second_init},
               {"the exit flush", Ending::exit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    EXPECT_EXIT(
        {
          tarn_agents::testing::end_child_hung_after(120);
          end_telemetry_while_sentry_hangs(c.ending);
        },
        ::testing::ExitedWithCode(0), tarn_agents::testing::reports_no_fault());
  }
}

}  // namespace
