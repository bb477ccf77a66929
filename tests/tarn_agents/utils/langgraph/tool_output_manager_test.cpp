/*
 * Exercises ToolOutputManager from outside: outputs are stored under a thread id and a call id,
 * evicted by count, swept by age, and their data kept in a storage provider. The fixture gives its
 * managers a function of one hand-moved clock, so timestamps are exact and ties can be made on
 * purpose. Where the provider side matters, a test builds the provider itself, passes it in the
 * config and keeps a pointer, either to look at the keys or to script a failure. The size measure
 * has its own table test, and the closing test shares one manager between real threads, without
 * the fixture.
 */
#include <gtest/gtest.h>

#include <thread>

#include <boost/json.hpp>

#include "manual_clock.hpp"
#include "scripted_provider.hpp"
#include "tarn_agents/storage/providers/memory.hpp"
#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"
#include "tarn_agents/utils/langgraph/detail/tool_output_size.hpp"

namespace tarn_agents {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testing::ScriptedProvider;

// The default data is a six-byte text, which the size totals below count on. The thread id comes
// first here, while get_output takes the call id first.
StoreOutputParams manager_params(std::string thread_id, std::string call_id, json::value data = "output") {
  return StoreOutputParams{.call_id = std::move(call_id),
                           .tool_name = "search",
                           .data = std::move(data),
                           .tool_args = {{"query", "q"}},
                           .thread_id = std::move(thread_id)};
}

class ToolOutputManagerTest : public ::testing::Test {
 protected:
  // The manager reads time through the fixture's clock, so a clock.advance after this call changes
  // the timestamps of later stores.
  std::unique_ptr<ToolOutputManager> make(ToolOutputConfig config) {
    return std::make_unique<ToolOutputManager>(std::move(config), clock.function());
  }
  // Stores one output per (thread, call) pair, one second apart.
  void store_each(ToolOutputManager& manager, const std::vector<std::pair<std::string, std::string>>& outputs) {
    for (const auto& [thread_id, call_id] : outputs) {
      manager.store_output(manager_params(thread_id, call_id));
      // Advancing after the store leaves the clock one second past the last output: two pairs land
      // at 0 s and 1 s, and the next store happens at 2 s.
      clock.advance(1s);
    }
  }
  // Asks through get_output, so the question can change state: a record whose data has left the
  // provider is dropped by it. False can also mean that the provider failed to read.
  static bool holds(ToolOutputManager& manager, std::string_view thread_id, std::string_view call_id) {
    return manager.get_output(call_id, thread_id).has_value();
  }

  testing::ManualClock clock;
};

TEST_F(ToolOutputManagerTest, StoresAndReturnsTheDataWithTheRecord) {
  auto manager = make({});
  manager->store_output(StoreOutputParams{.call_id = "c1",
                                          .tool_name = "search",
                                          .data = json::parse(R"({"rows": [1, 2]})"),
                                          .tool_args = {{"query", "q"}},
                                          .thread_id = "t1",
                                          .description = "rows",
                                          .tags = std::vector<std::string>{"a"},
                                          .agent_name = "agent"});
  const auto output = manager->get_output("c1", "t1");
  ASSERT_TRUE(output);
  EXPECT_EQ(output->data, json::parse(R"({"rows": [1, 2]})"));
  EXPECT_EQ(output->tool_name, "search");
  EXPECT_EQ(output->tool_args, (json::object{{"query", "q"}}));
  EXPECT_EQ(output->data_description, "rows");
  EXPECT_EQ(output->tags, std::vector<std::string>{"a"});
  EXPECT_EQ(output->agent_name, "agent");
  EXPECT_EQ(output->timestamp, clock.now());
  // Counted on the text form with a space after each colon and comma: {"rows": [1, 2]} has 16
  // characters, two more than the compact form.
  EXPECT_EQ(output->size_bytes, 16);
  EXPECT_TRUE(manager->has_outputs("t1"));
  EXPECT_FALSE(manager->has_outputs("t2"));
  // Both ids must match; a known call id under another thread finds nothing.
  EXPECT_FALSE(manager->get_output("c2", "t1"));
  EXPECT_FALSE(manager->get_output("c1", "t2"));
}

TEST_F(ToolOutputManagerTest, EvictsTheGloballyOldestOutputAcrossThreads) {
  auto manager = make({.max_stored_outputs = 3});
  // Fills the limit with t1:a at 0 s, t2:b at 1 s and t1:c at 2 s. The limit counts all threads
  // together, not each thread by itself.
  store_each(*manager, {{"t1", "a"}, {"t2", "b"}, {"t1", "c"}});

  manager->store_output(manager_params("t2", "d"));  // evicts t1:a, the oldest of all
  EXPECT_FALSE(holds(*manager, "t1", "a"));
  EXPECT_TRUE(holds(*manager, "t2", "b"));
  clock.advance(1s);

  manager->store_output(manager_params("t1", "e"));  // now t2:b, though t1 stores
  EXPECT_FALSE(holds(*manager, "t2", "b"));
  EXPECT_TRUE(holds(*manager, "t1", "c"));
  EXPECT_TRUE(holds(*manager, "t2", "d"));
  EXPECT_TRUE(holds(*manager, "t1", "e"));
  EXPECT_EQ(manager->get_storage_stats().total_outputs, 3);
}

TEST_F(ToolOutputManagerTest, EvictedDataLeaveTheProvider) {
  auto provider = std::make_shared<InMemoryStorageProvider>();
  auto manager = make({.max_stored_outputs = 1, .storage_provider = provider});
  store_each(*manager, {{"t1", "a"}, {"t1", "b"}});
  // Provider keys are the thread id, a colon and the call id. With t1:a gone from the list,
  // eviction has deleted the data along with the record.
  EXPECT_EQ(provider->list_keys(), std::vector<std::string>{"t1:b"});
  EXPECT_TRUE(manager->has_outputs("t1"));
}

// Room is made before the new output is added, and the new one is then stored whatever the limit
// says. With limit 0, storing t2:b evicts t1:a and leaves one output.
TEST_F(ToolOutputManagerTest, CapacityZeroHoldsOneOutput) {
  auto manager = make({.max_stored_outputs = 0});
  store_each(*manager, {{"t1", "a"}, {"t2", "b"}});
  EXPECT_FALSE(manager->has_outputs("t1"));
  EXPECT_TRUE(holds(*manager, "t2", "b"));
}

TEST_F(ToolOutputManagerTest, EqualTimestampsEvictTheFirstStored) {
  // The clock stands still in this test, so timestamps cannot decide. The order of storing does: c
  // pushes out t1:a, then d pushes out t2:b, leaving c and d.
  auto manager = make({.max_stored_outputs = 2});
  manager->store_output(manager_params("t1", "a"));
  manager->store_output(manager_params("t2", "b"));
  manager->store_output(manager_params("t2", "c"));
  EXPECT_FALSE(holds(*manager, "t1", "a"));
  manager->store_output(manager_params("t2", "d"));
  EXPECT_FALSE(holds(*manager, "t2", "b"));
  EXPECT_TRUE(holds(*manager, "t2", "c"));
}

TEST_F(ToolOutputManagerTest, EqualTimestampsEvictTheThreadCreatedFirstThoughItStoredLater) {
  auto manager = make({.max_stored_outputs = 3});
  manager->store_output(manager_params("t1", "w"));
  clock.advance(1s);
  manager->store_output(manager_params("t2", "x"));
  manager->store_output(manager_params("t1", "y"));  // same time as t2:x; t1 is the older thread
  clock.advance(1s);
  // t1:w leaves, but t1:y keeps the thread alive, so t1 keeps its rank before t2 for the tie that
  // follows at 1 s.
  manager->store_output(manager_params("t3", "z1"));  // evicts t1:w, the earliest
  EXPECT_FALSE(holds(*manager, "t1", "w"));
  manager->store_output(manager_params("t3", "z2"));
  EXPECT_FALSE(holds(*manager, "t1", "y"));
  EXPECT_TRUE(holds(*manager, "t2", "x"));
  // The tie is settled and t2:x, at 1 s, is older than z1 and z2 at 2 s. Afterwards t3 holds all
  // three places.
  manager->store_output(manager_params("t3", "z3"));
  EXPECT_FALSE(holds(*manager, "t2", "x"));
  EXPECT_EQ(manager->get_storage_stats().total_outputs, 3);
}

TEST_F(ToolOutputManagerTest, AThreadThatLostItsLastOutputCountsAsNewOnEqualTimestamps) {
  auto manager = make({.max_stored_outputs = 4});
  store_each(*manager, {{"t1", "a"}, {"t2", "b"}});
  // Overwriting t1's only output removes the thread and creates it again,
  // after t2; both then store at the same time, t1 first.
  manager->store_output(manager_params("t1", "a", "again"));
  // Now t1:a, t2:c and t3:d all carry the time 2 s, so the order in which their threads were
  // created decides: t2, then the recreated t1, then t3.
  manager->store_output(manager_params("t2", "c"));
  manager->store_output(manager_params("t3", "d"));
  clock.advance(1s);
  manager->store_output(manager_params("t3", "e"));  // evicts t2:b, the earliest
  EXPECT_FALSE(holds(*manager, "t2", "b"));
  manager->store_output(manager_params("t3", "f"));  // t2 is now older than t1
  EXPECT_FALSE(holds(*manager, "t2", "c"));
  EXPECT_TRUE(holds(*manager, "t1", "a"));
  // With both t2 outputs gone, t1 is the oldest thread left in the tie, so t1:a goes before t3:d.
  manager->store_output(manager_params("t3", "g"));
  EXPECT_FALSE(holds(*manager, "t1", "a"));
  EXPECT_TRUE(holds(*manager, "t3", "d"));
}

TEST_F(ToolOutputManagerTest, AClockThatGoesBackStillEvictsTheEarliestTimestamp) {
  auto manager = make({.max_stored_outputs = 2});
  manager->store_output(manager_params("t1", "a"));
  // Puts b an hour before a although it is stored later. The third store, an hour after a, must
  // search by timestamp; taking the first stored would wrongly evict a.
  clock.advance(-1h);
  manager->store_output(manager_params("t1", "b"));
  clock.advance(2h);
  manager->store_output(manager_params("t1", "c"));
  EXPECT_FALSE(holds(*manager, "t1", "b"));
  EXPECT_TRUE(holds(*manager, "t1", "a"));
}

TEST_F(ToolOutputManagerTest, OutputsWithEmptyIdsAreEvictedLikeAnyOther) {
  auto manager = make({.max_stored_outputs = 2});
  // Empty ids form an ordinary key when storing and reading, unlike in has_outputs, where an empty
  // thread id asks about all threads. Limit 2 makes b evict the empty pair and c evict t1:a.
  store_each(*manager, {{"", ""}, {"t1", "a"}, {"t1", "b"}, {"t1", "c"}});
  EXPECT_EQ(manager->get_storage_stats().total_outputs, 2);
  EXPECT_FALSE(holds(*manager, "", ""));
  EXPECT_FALSE(holds(*manager, "t1", "a"));
}

TEST_F(ToolOutputManagerTest, OverwriteReplacesInPlaceWithoutEvictingAnother) {
  auto manager = make({.max_stored_outputs = 2});
  store_each(*manager, {{"t1", "a"}, {"t2", "b"}});
  // The manager is full at this point. An overwrite takes the place of its own earlier output, so
  // the count stays at 2 and t2:b need not make room.
  manager->store_output(manager_params("t1", "a", "a much longer second output"));
  EXPECT_TRUE(holds(*manager, "t2", "b"));
  const auto output = manager->get_output("a", "t1");
  ASSERT_TRUE(output);
  EXPECT_EQ(output->data, json::value("a much longer second output"));
  EXPECT_EQ(output->timestamp, clock.now());
  const auto stats = manager->get_storage_stats();
  EXPECT_EQ(stats.total_outputs, 2);
  // Six bytes for t2:b and 27 for the new text. The six bytes of the replaced output must be taken
  // off, or the sum would be 39.
  EXPECT_EQ(stats.total_size_bytes, 6 + 27);
  // Counts store calls, not outputs held, so the overwrite adds one as well.
  EXPECT_EQ(manager->call_count(), 3);
}

TEST_F(ToolOutputManagerTest, SameCallIdInTwoThreadsIsTwoOutputs) {
  auto provider = std::make_shared<InMemoryStorageProvider>();
  auto manager = make({.storage_provider = provider});
  manager->store_output(manager_params("t1", "a", "one"));
  manager->store_output(manager_params("t2", "a", "two"));
  // The thread id in the key keeps the two apart. With the call id alone, "two" would overwrite
  // "one" in the provider.
  EXPECT_EQ(provider->list_keys(), (std::vector<std::string>{"t1:a", "t2:a"}));
  EXPECT_EQ(manager->get_output("a", "t2")->data, json::value("two"));
  EXPECT_EQ(ToolOutputManager::get_storage_key("t1", "a"), "t1:a");
}

TEST_F(ToolOutputManagerTest, FailedProviderStoreRaisesTheSameErrorAndRecordsNothing) {
  auto provider = std::make_shared<ScriptedProvider>();
  auto manager = make({.max_stored_outputs = 1, .storage_provider = provider});
  store_each(*manager, {{"t1", "a"}});
  // Set after the first store, which has to succeed so that there is something to evict.
  provider->store_error = std::make_exception_ptr(StorageError("disk full"));
  // A try block rather than EXPECT_THROW, because the text is checked too: the provider's error
  // must arrive with its type and message unchanged.
  try {
    manager->store_output(manager_params("t1", "b"));
    FAIL() << "no error raised";
  } catch (const StorageError& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  // The eviction made room before the provider failed; it stands.
  EXPECT_FALSE(manager->has_outputs());
  // Only the successful store of t1:a counts. The failed one leaves no call, no record and no
  // bytes behind.
  EXPECT_EQ(manager->call_count(), 1);
  EXPECT_EQ(manager->get_storage_stats().total_size_bytes, 0);

  // An error that is not a StorageError reaches the caller as well, and again nothing is recorded.
  provider->store_error = std::make_exception_ptr(std::runtime_error("socket closed"));
  EXPECT_THROW(manager->store_output(manager_params("t1", "c")), std::runtime_error);
  EXPECT_FALSE(manager->has_outputs());
}

TEST_F(ToolOutputManagerTest, ExpirySweepRunsEveryIntervalAndRemovesOnlyOutdatedOutputs) {
  auto manager = make({.max_age_minutes = 60, .cleanup_interval = 3});
  manager->store_output(manager_params("t1", "old"));
  clock.advance(30min);
  manager->store_output(manager_params("t2", "middle"));
  clock.advance(30min);
  // 61 minutes after "old" and 31 after "middle": nothing is swept before the
  // third store.
  clock.advance(1min);
  // Already past the maximum age, yet still returned: reading does not check the age, so an
  // outdated output stays available until a sweep removes it.
  EXPECT_TRUE(holds(*manager, "t1", "old"));
  // The third store starts the sweep. "old" is 61 minutes old and goes, and with it thread t1;
  // "middle" at 31 minutes stays.
  manager->store_output(manager_params("t2", "new"));
  EXPECT_FALSE(holds(*manager, "t1", "old"));
  EXPECT_FALSE(manager->has_outputs("t1"));
  EXPECT_TRUE(holds(*manager, "t2", "middle"));
  EXPECT_TRUE(holds(*manager, "t2", "new"));

  // Exactly at the maximum age an output is kept.
  clock.advance(29min);
  // Stores four and five, so that "z" becomes the sixth and triggers the next sweep. The helper
  // moves the clock by two seconds, which are taken back below to hit the age limit exactly.
  store_each(*manager, {{"t3", "x"}, {"t3", "y"}});
  clock.advance(-2s);  // "middle" is now exactly 60 minutes old
  manager->store_output(manager_params("t3", "z"));
  EXPECT_TRUE(holds(*manager, "t2", "middle"));
  EXPECT_EQ(manager->call_count(), 6);
}

// At the second store t1:a is two minutes old with a maximum of one. Interval 2 sweeps then and
// removes it, although the store was for t2; interval 0 switches the sweep off and the output
// stays.
TEST_F(ToolOutputManagerTest, SweepCoversAllThreadsAndNeverRunsWithIntervalZero) {
  for (const int interval : {0, 2}) {
    auto manager = make({.max_age_minutes = 1, .cleanup_interval = interval});
    manager->store_output(manager_params("t1", "a"));
    clock.advance(2min);
    manager->store_output(manager_params("t2", "b"));
    EXPECT_EQ(holds(*manager, "t1", "a"), interval == 0) << interval;
  }
}

TEST_F(ToolOutputManagerTest, StatsAddUp) {
  // No provider is configured, so the manager makes an in-memory one, whose type name appears in
  // the statistics even while nothing is stored.
  auto manager = make({});
  auto stats = manager->get_storage_stats();
  EXPECT_EQ(stats.to_json(), json::parse(R"({"total_outputs": 0, "total_size_bytes": 0, "external_storage_count": 0,
                                           "memory_storage_count": 0,
                                           "storage_provider_type": "InMemoryStorageProvider"})")
                                 .as_object());
  manager->store_output(manager_params("t1", "a", "héllo"));
  manager->store_output(manager_params("t2", "b", json::parse("[1, 2, 3]")));
  manager->store_output(manager_params("t2", "c", json::object{}));
  stats = manager->get_storage_stats();
  EXPECT_EQ(stats.total_outputs, 3);
  // "héllo" takes 6 bytes because é needs two in UTF-8, [1, 2, 3] takes 9 with its spaces, and the
  // empty map takes 2.
  EXPECT_EQ(stats.total_size_bytes, 6 + 9 + 2);
  EXPECT_EQ(stats.memory_storage_count, 3);
  EXPECT_EQ(stats.external_storage_count, 0);
  const auto keys = stats.to_json();
  // Comparing JSON objects ignores the order of their keys, so the first and last positions are
  // checked separately.
  EXPECT_EQ(keys.begin()->key(), "total_outputs");
  EXPECT_EQ((keys.end() - 1)->key(), "storage_provider_type");
}

// Outputs are counted wholly on one side, by the kind of provider: in-memory or external.
TEST_F(ToolOutputManagerTest, AnyOtherProviderCountsAsExternal) {
  auto manager = make({.storage_provider = std::make_shared<ScriptedProvider>()});
  EXPECT_TRUE(manager->is_external_storage());
  store_each(*manager, {{"t1", "a"}, {"t1", "b"}, {"t2", "c"}});
  const auto stats = manager->get_storage_stats();
  EXPECT_EQ(stats.external_storage_count, 3);
  EXPECT_EQ(stats.memory_storage_count, 0);
  EXPECT_EQ(stats.storage_provider_type, "ScriptedProvider");
}

TEST_F(ToolOutputManagerTest, MissingDataDropTheRecordAndItsSize) {
  auto provider = std::make_shared<InMemoryStorageProvider>();
  auto manager = make({.storage_provider = provider});
  manager->store_output(manager_params("t1", "a", "12345"));
  manager->store_output(manager_params("t2", "b", "123"));
  // Removes the data behind the manager's back, leaving its record in place.
  provider->delete_key("t1:a");
  EXPECT_FALSE(manager->get_output("a", "t1"));
  // The first read found the data missing and dropped the record; the second meets no record at
  // all and must not subtract the five bytes again. Of 5 + 3 bytes, 3 remain.
  EXPECT_FALSE(manager->get_output("a", "t1"));
  EXPECT_FALSE(manager->has_outputs("t1"));
  const auto stats = manager->get_storage_stats();
  EXPECT_EQ(stats.total_outputs, 1);
  EXPECT_EQ(stats.total_size_bytes, 3);
}

// A provider that throws is treated differently from one that has no data. The error is not passed
// on and the read returns nothing, but the record stays, since the data may be readable later.
TEST_F(ToolOutputManagerTest, UnreadableDataKeepTheRecord) {
  auto provider = std::make_shared<ScriptedProvider>();
  auto manager = make({.storage_provider = provider});
  manager->store_output(manager_params("t1", "a"));
  for (auto error : {std::make_exception_ptr(StorageError("timeout")),
                     std::make_exception_ptr(std::runtime_error("bad bytes"))}) {
    provider->retrieve_error = error;
    EXPECT_FALSE(manager->get_output("a", "t1"));
    EXPECT_TRUE(manager->has_outputs("t1"));
  }
  provider->retrieve_error = nullptr;
  // The same record works again once the provider answers, without storing anew.
  EXPECT_TRUE(manager->get_output("a", "t1"));
}

TEST_F(ToolOutputManagerTest, HasOutputsWithoutAThreadAnswersForAllThreads) {
  auto manager = make({});
  EXPECT_FALSE(manager->has_outputs());
  // An empty thread id means the same as none: is there any output in any thread?
  EXPECT_FALSE(manager->has_outputs(""));
  manager->store_output(manager_params("t2", "a"));
  EXPECT_TRUE(manager->has_outputs());
  EXPECT_TRUE(manager->has_outputs(""));
  EXPECT_FALSE(manager->has_outputs("t1"));
}

TEST_F(ToolOutputManagerTest, FailingDeleteStillRemovesTheRecord) {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->failing_deletes = {"t1:a"};
  auto manager = make({.max_stored_outputs = 1, .storage_provider = provider});
  store_each(*manager, {{"t1", "a"}, {"t1", "b"}});
  EXPECT_FALSE(holds(*manager, "t1", "a"));
  // The provider lists the key although its delete failed, so the manager did try. Keeping the
  // record on failure would leave two outputs under a limit of 1.
  EXPECT_EQ(provider->deleted, std::vector<std::string>{"t1:a"});
  EXPECT_EQ(manager->get_storage_stats().total_outputs, 1);
}

TEST_F(ToolOutputManagerTest, ClearAllEmptiesTheInMemoryProviderWhole) {
  auto provider = std::make_shared<InMemoryStorageProvider>();
  // A key the manager did not write. Clearing goes through the provider as a whole, so it
  // disappears too; a provider shared with other users loses their data.
  provider->store("foreign", 1);
  auto manager = make({.storage_provider = provider});
  store_each(*manager, {{"t1", "a"}, {"t2", "b"}});
  manager->clear_all();
  EXPECT_EQ(provider->count(), 0u);
  EXPECT_FALSE(manager->has_outputs());
  EXPECT_EQ(manager->get_storage_stats().total_size_bytes, 0);
  // Clearing does not reset the call count, and the manager can be used again at once.
  EXPECT_EQ(manager->call_count(), 2);
  manager->store_output(manager_params("t1", "c"));
  EXPECT_EQ(manager->get_storage_stats().total_outputs, 1);
}

TEST_F(ToolOutputManagerTest, ClearAllDeletesKeyByKeyWhenTheProviderRefusesToClear) {
  auto provider = std::make_shared<ScriptedProvider>();
  auto manager = make({.storage_provider = provider});
  store_each(*manager, {{"t1", "a"}, {"t2", "b"}, {"t1", "c"}});
  // A provider that refuses to clear makes the manager fall back to deleting the keys it knows,
  // one by one.
  provider->clear_behaviour = ScriptedProvider::ClearBehaviour::Refuses;
  provider->failing_deletes = {"t1:a"};
  manager->clear_all();
  // The keys go thread by thread, so t1:c comes before t2:b although it was stored later. The
  // failure on t1:a does not stop the rest.
  EXPECT_EQ(provider->deleted, (std::vector<std::string>{"t1:a", "t1:c", "t2:b"}));
  EXPECT_EQ(provider->values.size(), 1u);  // the key whose delete failed
  EXPECT_FALSE(manager->has_outputs());
  EXPECT_EQ(manager->get_storage_stats().total_size_bytes, 0);
}

// Only a refusal leads to deletes key by key. Any other clear error is swallowed, and the records
// are dropped all the same, so the manager ends up empty whatever the provider did.
TEST_F(ToolOutputManagerTest, ClearAllThatFailsOtherwiseDeletesNothingButEmptiesTheManager) {
  auto provider = std::make_shared<ScriptedProvider>();
  auto manager = make({.storage_provider = provider});
  store_each(*manager, {{"t1", "a"}});
  provider->clear_behaviour = ScriptedProvider::ClearBehaviour::Fails;
  EXPECT_NO_THROW(manager->clear_all());
  EXPECT_TRUE(provider->deleted.empty());
  EXPECT_FALSE(manager->has_outputs());
}

// A JSON text to parse and the size expected for the parsed value.
struct SizeCase {
  const char* json_text;
  std::int64_t bytes;
};

// A text counts its UTF-8 bytes without quotes, so "héllo" gives 6 and an empty text 0. Maps and
// lists count their spaced text form with non-ASCII characters escaped: in {"k": "é"} the é
// becomes six characters, giving 15. Other values cost a fixed 49 plus the length of their text,
// so 42 gives 51.
TEST(CalculateOutputSize, MeasuresTextsMapsAndListsByTheirEncodedLength) {
  const std::vector<SizeCase> cases = {
      {R"("héllo")", 6},   {R"("")", 0},  {"{}", 2},   {"[]", 2},         {R"({"a": 1})", 8},
      {"[1, 2, 3]", 9},    {R"({"k": "é"})", 15},    {"42", 49 + 2},    {"null", 49 + 4},
      {"true", 49 + 4},    {"1.5", 49 + 3},
  };
  for (const auto& c : cases) EXPECT_EQ(calculate_output_size(json::parse(c.json_text)), c.bytes) << c.json_text;
}

}  // namespace
}  // namespace tarn_agents

namespace tarn_agents {
namespace {

TEST(ToolOutputManagerSharing, ManyCallersKeepTheTotalsConsistent) {
  // Runs on the manager's default clock and maximum age of 60 minutes. The sweep at every seventh
  // store therefore runs among the other calls but finds nothing outdated, and the final counts
  // stay predictable.
  ToolOutputManager manager({.max_stored_outputs = 50, .cleanup_interval = 7});
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 4; ++caller) {
    // The caller number is captured by value because the loop changes it while earlier threads are
    // running. The manager is shared by reference and outlives them, as they are joined below.
    callers.emplace_back([&manager, caller] {
      const std::string thread_id = "t" + std::to_string(caller);
      for (int i = 0; i < 300; ++i) {
        // Each caller goes through 80 call ids and then repeats them, so stores mix new outputs
        // with overwrites. Four callers make 320 different keys compete for 50 places.
        const std::string call_id = "c" + std::to_string(i % 80);
        manager.store_output(StoreOutputParams{.call_id = call_id, .tool_name = "tool", .data = "1234",
                                               .tool_args = {}, .thread_id = thread_id});
        manager.get_output(call_id, thread_id);
        manager.has_outputs(thread_id);
        if (i % 100 == 99) manager.generate_summary(thread_id, 3);
      }
    });
  }
  // The totals are exact only after all callers have finished.
  for (auto& caller : callers) caller.join();
  const auto stats = manager.get_storage_stats();
  EXPECT_EQ(stats.total_outputs, 50);
  EXPECT_EQ(stats.total_size_bytes, 50 * 4);
  EXPECT_EQ(manager.call_count(), 4 * 300);
  // The provider must hold as many values as the manager has records; a lost or doubled delete
  // would show here. The cast fits because no provider was configured, which gives an in-memory
  // one.
  EXPECT_EQ(std::static_pointer_cast<InMemoryStorageProvider>(manager.storage_provider())->count(), 50u);
}

}  // namespace
}  // namespace tarn_agents
