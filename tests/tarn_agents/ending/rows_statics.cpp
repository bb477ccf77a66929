// The library's process-wide objects at the end of a process: a return from
// main (std::exit on the main thread) while other threads still check tool
// arguments against schemas with patterns (the compiled patterns' cache, the
// loggers), and telemetry started and shut down again and again, whose
// frame naming must cost the process once, not once per start.

#include "tarn_agents/ending/ending_rows.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/ordo_core/hanging_port.hpp"
#include "tarn_agents/platform/ordo_core/telemetry.hpp"

#include <boost/json/parse.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace tarn_agents::testing::statics_rows {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Checked by both engines: RE2 takes the first ones, the lookbehind only ICU.
std::shared_ptr<chat::StructuredTool> patterned_tool() {
  return chat::StructuredTool::from_function(
      "draw", "Draws a line",
      json::parse(R"({"type": "object", "properties": {
                        "style": {"type": "string", "pattern": "^(solid|dash|dot)$"},
                        "code": {"type": "string", "pattern": "[0-9]{2,}"},
                        "tag": {"type": "string", "pattern": "(?<=#)[a-z]+"}},
                      "required": ["style"]})")
          .as_object(),
      [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> { co_return json::value(true); });
}

// Checks arguments, accepted and refused by turns, until the process ends.
[[noreturn]] void check_arguments(std::shared_ptr<chat::StructuredTool> tool, std::atomic<int>* checking) {
  const json::object accepted = json::parse(R"({"style": "dash", "code": "a12", "tag": "#blue"})").as_object();
  const json::object refused = json::parse(R"({"style": "wavy", "code": "7", "tag": "red"})").as_object();
  for (bool first = true;; first = false) {
    (void)chat::validate_tool_input(tool->args_schema, accepted);
    try {
      (void)chat::validate_tool_input(tool->args_schema, refused);
      std::_Exit(102);  // a refused argument was accepted
    } catch (const common::ValidationError&) {
    }
    if (first) checking->fetch_add(1);
  }
}

// The process's resident memory, in bytes.
long long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

const EndingRows statics_rows{{
    {"ReturnFromMainWhileThreadsCheckPatternedToolArguments",
     [] {
       constexpr int THREADS = 4;
       auto* checking = new std::atomic<int>(0);  // the threads use it until the end
       const auto tool = patterned_tool();
       for (int i = 0; i < THREADS; ++i) std::thread(check_arguments, tool, checking).detach();
       while (checking->load() < THREADS) std::this_thread::sleep_for(1ms);
       std::exit(0);
     }},
    // Each start of telemetry made a Sentry worker that read the debug
    // information frames are named from into state of its own thread, never
    // freed: about 22 MB a start (60 starts took a process from 35 MB to
    // 1.3 GB). Read once for the process, 60 starts stay far below the bound.
    // The first start waits for its event's frames to be named (its send to
    // the hanging port then fails by its time-out), so that the one reading
    // counts in the first figure, not in the growth.
    {"TelemetryStartedAndShutDownSixtyTimesKeepsItsMemory",
     [] {
       constexpr long long BOUND = 200ll << 20;
       HangingPort sentry, collector;
       ordo_core::OpenTelemetryConfig otel;
       otel.endpoint = "http://" + collector.url() + "/v1/traces";
       const ordo_core::TelemetryConfig config{
           .sentry_config = {.dsn = "http://key@" + sentry.url() + "/1",
                             .traces_sampler = [](const json::object&) { return 1.0; },
                             .open_telemetry_config = otel}};
       auto& logger = logkit::get_logger("tarn_agents.ending.telemetry");
       long long first = 0;
       for (int start = 0; start < 60; ++start) {
         ordo_core::init_telemetry(config);
         try {
           throw common::RuntimeError("reported " + std::to_string(start));
         } catch (const std::exception&) {
           logger.exception("an error event whose frames are named");
         }
         if (start == 0) ordo_core::flush_telemetry(30s);
         ordo_core::shutdown_telemetry(100ms);
         if (start == 0) first = resident_bytes();
       }
       const long long growth = resident_bytes() - first;
       std::fprintf(stderr, "resident memory after the first start %lld MB, grown by %lld MB over 59 more\n",
                    first >> 20, growth >> 20);
       std::exit(growth < BOUND ? 0 : 1);
     },
     0, 300},
}};

}  // namespace
}  // namespace tarn_agents::testing::statics_rows
