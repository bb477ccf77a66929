// What the manager and the resolver report in the log.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <tuple>

#include "support/log_capture.hpp"
#include "manual_clock.hpp"
#include "scripted_provider.hpp"
#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"
#include "tarn_agents/utils/langgraph/tool_reference_resolver.hpp"

namespace logkit = tarn_agents::logkit;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using testing::ScriptedProvider;

StoreOutputParams params(std::string thread_id, std::string call_id, json::value data = "output") {
  return StoreOutputParams{.call_id = std::move(call_id),
                           .tool_name = "search",
                           .data = std::move(data),
                           .tool_args = {},
                           .thread_id = std::move(thread_id)};
}

class ToolOutputLogTest : public ::testing::Test {
 protected:
  testing::ManualClock clock;
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  testing::LogCapture log{"tarn_agents.utils.langgraph.tool_output_management"};
};

TEST_F(ToolOutputLogTest, StoreWritesItsDebugTrail) {
  ToolOutputManager manager({.storage_provider = provider}, clock.function());
  manager.store_output(params("t1", "a", "héllo"));
  EXPECT_EQ(log.lines(), (Lines{"DEBUG Storing data with key: t1:a",
                                "DEBUG Stored in ScriptedProvider for a (thread: t1): 6 bytes",
                                "DEBUG Stored output for a (thread: t1): 6 bytes in ScriptedProvider, total: 1 "
                                "outputs (6 bytes)"}));
}

TEST_F(ToolOutputLogTest, OverwriteWarnsOnce) {
  ToolOutputManager manager({.storage_provider = provider}, clock.function());
  manager.store_output(params("t1", "a"));
  manager.store_output(params("t1", "a"));
  EXPECT_EQ(log.lines_from(logkit::INFO),
            Lines{"WARNING Overwriting existing tool output for call_id: a in thread: t1"});
}

TEST_F(ToolOutputLogTest, FailedStoreLogsTheSpecificErrorThenTheGeneralOne) {
  ToolOutputManager manager({.storage_provider = provider}, clock.function());
  provider->store_error = std::make_exception_ptr(StorageError("disk full"));
  EXPECT_THROW(manager.store_output(params("t1", "a")), StorageError);
  provider->store_error = std::make_exception_ptr(std::runtime_error("socket closed"));
  EXPECT_THROW(manager.store_output(params("t1", "b")), std::runtime_error);
  provider->store_error = std::make_exception_ptr(42);  // not a standard exception
  EXPECT_THROW(manager.store_output(params("t1", "c")), int);
  EXPECT_EQ(log.lines_from(logkit::INFO),
            (Lines{"ERROR Storage error for a in thread t1: disk full",
                   "ERROR Failed to store tool output for a in thread t1: disk full",
                   "ERROR Unexpected error storing output for b in thread t1: socket closed",
                   "ERROR Failed to store tool output for b in thread t1: socket closed",
                   "ERROR Unexpected error storing output for c in thread t1: unknown error",
                   "ERROR Failed to store tool output for c in thread t1: unknown error"}));
}

TEST_F(ToolOutputLogTest, HousekeepingReportsEvictionsExpiryAndFailedDeletes) {
  ToolOutputManager manager(
      {.max_stored_outputs = 3, .max_age_minutes = 1, .cleanup_interval = 4, .storage_provider = provider},
      clock.function());
  manager.store_output(params("t1", "a"));
  manager.store_output(params("t2", "b"));
  clock.advance(2min);
  manager.store_output(params("t1", "c"));
  provider->failing_deletes = {"t1:a"};
  manager.store_output(params("t2", "d"));  // evicts t1:a, then sweeps t2:b
  Lines housekeeping;
  for (const auto& line : log.lines()) {
    if (!line.starts_with("DEBUG Stor")) housekeeping.push_back(line);
  }
  EXPECT_EQ(housekeeping, (Lines{"WARNING Failed to delete a from thread t1 storage: delete refused for t1:a",
                                 "DEBUG Evicted oldest output: a from thread t1",
                                 "DEBUG Cleaned up expired output: b from thread t2",
                                 "DEBUG Cleaned up 1 expired outputs across all threads"}));
}

TEST_F(ToolOutputLogTest, ExpiredOutputsGoThreadByThreadInStoreOrder) {
  ToolOutputManager manager({.max_age_minutes = 1, .cleanup_interval = 5, .storage_provider = provider},
                            clock.function());
  // By age: t2:b, t1:c, t2:d, t1:a; by thread: t1 (a, c), then t2 (b, d).
  const auto start = clock.now();
  const std::vector<std::tuple<std::chrono::seconds, std::string, std::string>> stores = {
      {10s, "t1", "a"}, {0s, "t2", "b"}, {3s, "t1", "c"}, {5s, "t2", "d"}};
  for (const auto& [at, thread_id, call_id] : stores) {
    clock.set(start + at);
    manager.store_output(params(thread_id, call_id));
  }
  clock.set(start + 10min);
  manager.store_output(params("t3", "e"));  // the fifth store sweeps
  Lines sweep;
  for (const auto& line : log.lines()) {
    if (line.starts_with("DEBUG Cleaned up")) sweep.push_back(line);
  }
  EXPECT_EQ(sweep, (Lines{"DEBUG Cleaned up expired output: a from thread t1",
                          "DEBUG Cleaned up expired output: c from thread t1",
                          "DEBUG Cleaned up expired output: b from thread t2",
                          "DEBUG Cleaned up expired output: d from thread t2",
                          "DEBUG Cleaned up 4 expired outputs across all threads"}));
  EXPECT_EQ(provider->deleted, (std::vector<std::string>{"t1:a", "t1:c", "t2:b", "t2:d"}));
  EXPECT_EQ(manager.get_storage_stats().total_outputs, 1);
  EXPECT_TRUE(manager.has_outputs("t3"));
}

TEST_F(ToolOutputLogTest, FetchFailuresAreLoggedByKind) {
  ToolOutputManager manager({.storage_provider = provider}, clock.function());
  manager.store_output(params("t1", "a"));
  manager.store_output(params("t1", "b"));
  provider->values.erase("t1:a");
  EXPECT_FALSE(manager.get_output("a", "t1"));
  EXPECT_FALSE(manager.get_output("a", "t1"));
  provider->retrieve_error = std::make_exception_ptr(StorageError("timeout"));
  EXPECT_FALSE(manager.get_output("b", "t1"));
  provider->retrieve_error = std::make_exception_ptr(std::runtime_error("bad bytes"));
  EXPECT_FALSE(manager.get_output("b", "t1"));
  Lines fetches;
  for (const auto& line : log.lines()) {
    if (!line.starts_with("DEBUG Stor")) fetches.push_back(line);
  }
  EXPECT_EQ(fetches, (Lines{"DEBUG Retrieving data with key: t1:a",
                            "WARNING Data missing for a in thread t1, cleaning up metadata",
                            "DEBUG Call ID a not found in thread t1",
                            "DEBUG Retrieving data with key: t1:b",
                            "ERROR Storage error retrieving b from thread t1: timeout",
                            "DEBUG Retrieving data with key: t1:b",
                            "ERROR Unexpected error retrieving b from thread t1: bad bytes"}));
}

TEST_F(ToolOutputLogTest, ClearAllReportsEachFailureAndTheOutcome) {
  ToolOutputManager manager({.storage_provider = provider}, clock.function());
  manager.store_output(params("t1", "a"));
  manager.store_output(params("t1", "b"));
  provider->clear_behaviour = ScriptedProvider::ClearBehaviour::Refuses;
  provider->failing_deletes = {"t1:a"};
  manager.clear_all();
  manager.store_output(params("t1", "c"));
  provider->clear_behaviour = ScriptedProvider::ClearBehaviour::Fails;
  manager.clear_all();
  EXPECT_EQ(log.lines_from(logkit::INFO),
            (Lines{"WARNING Failed to delete a from thread t1 during clear_all: delete refused for t1:a",
                   "INFO Cleared all stored outputs", "ERROR Failed to clear storage: bucket unavailable",
                   "INFO Cleared all stored outputs"}));
}

TEST_F(ToolOutputLogTest, ResolverLogsEachReferenceBeforeLookingItUp) {
  ToolOutputManager manager({}, clock.function());
  const ToolReferenceResolver resolver(manager.config());
  EXPECT_THROW(resolver.resolve_references({{"x", "$tool_output.missing"}}, manager, "t1"), ToolReferenceError);
  EXPECT_EQ(log.lines(), (Lines{"DEBUG Resolved reference $tool_output.missing",
                                "DEBUG Call ID missing not found in thread t1"}));
}

}  // namespace
}  // namespace tarn_agents
