// An application that used OpenSSL before the library (its clean-up then
// runs at exit) returns from main while blocking jobs run on the pool: jobs
// of its own that hash for 2 s, jobs that never end, and the library's own
// hashing of large payloads. The exit waits for the first (OpenSSL's
// clean-up never runs under a job), for its bound at most for the second,
// and the third end at their next piece. The program (openssl_first.cpp, of
// the aio tests) is run often enough to see the race: before the exit
// waited for the running jobs, most runs with 2 s jobs crashed.

#include "tarn_agents/ending/ending_rows.hpp"
#include "support/child_process.hpp"
#include "support/program_run.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tarn_agents::testing::openssl_first_rows {
namespace {

// Runs the program `runs` times, `at_once` at a time, with `args`; ends the
// row with status 1 at the first run that did not exit 0 cleanly.
void run_cleanly(const std::vector<std::string>& args, int runs, int at_once) {
  std::vector<ProgramRun> results(static_cast<std::size_t>(runs));
  for (int first = 0; first < runs; first += at_once) {
    std::vector<std::thread> batch;
    for (int run = first; run < std::min(runs, first + at_once); ++run)
      batch.emplace_back([&, run] { results[static_cast<std::size_t>(run)] = run_program(OPENSSL_FIRST_PROGRAM, args); });
    for (auto& thread : batch) thread.join();
  }
  for (std::size_t run = 0; run < results.size(); ++run) {
    const ProgramRun& result = results[run];
    const bool clean = WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0 &&
                       ::testing::Value(result.errors, reports_no_fault());
    if (clean) continue;
    std::fprintf(stderr, "run %zu of %d ended with status %d:\n%s\n", run, runs, result.status, result.errors.c_str());
    std::_Exit(1);
  }
  std::exit(0);
}

// Enough runs to see the race (without the exit's wait every run had a
// job still hashing after OpenSSL's clean-up), at once.
constexpr int RACE_RUNS = 5;
constexpr int RUNS_AT_ONCE = 5;
// One at a time: the jobs end at their next piece by an exception, whose
// unwinding is slow under the sanitizers when twenty threads share two
// cores.
constexpr int PAYLOAD_RUNS = 3;

const EndingRows openssl_first_rows{{
    {"ReturnWhileTwoSecondJobsHashWithOpenSSLUsedFirst", [] { run_cleanly({"jobs", "2000"}, RACE_RUNS, RUNS_AT_ONCE); }},
    {"ReturnWhileBlockingJobsNeverEndWithOpenSSLUsedFirst", [] { run_cleanly({"never"}, 1, 1); }},
    {"ReturnWhileTheLibraryHashesLargePayloadsWithOpenSSLUsedFirst",
     [] { run_cleanly({"payload"}, PAYLOAD_RUNS, 1); }},
}};

}  // namespace
}  // namespace tarn_agents::testing::openssl_first_rows
