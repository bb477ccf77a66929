/*
 * Checks the small types around a stored output: when a record expires, how it previews its data,
 * how an error builds its text, and what a default configuration holds. The records are built by
 * hand, so no manager takes part until the last test, which starts two from one configuration.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "manual_clock.hpp"
#include "tarn_agents/storage/providers/memory.hpp"
#include "tarn_agents/utils/langgraph/tool_output_management.hpp"

namespace tarn_agents {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Passing nullptr gives JSON null, which makes the record metadata only. The timestamp is left for
// the test to set.
ToolOutput record_with(json::value data, std::string call_id = "c1") {
  return ToolOutput{.call_id = std::move(call_id), .tool_name = "search", .data = std::move(data)};
}

TEST(ToolOutput, ExpiresOnlyWhenStrictlyOlderThanTheMaximumAge) {
  testing::ManualClock clock;
  ToolOutput record = record_with(nullptr);
  record.timestamp = clock.now();
  clock.advance(60min);
  EXPECT_FALSE(record.is_expired(60min, clock.now()));
  // One microsecond beyond the limit is enough; at exactly 60 minutes the record was still valid.
  clock.advance(1us);
  EXPECT_TRUE(record.is_expired(60min, clock.now()));
  record.timestamp = clock.now() + 5min;  // recorded "in the future"
  EXPECT_FALSE(record.is_expired(60min, clock.now()));
  // The age is minus five minutes here, which is below even a maximum of zero.
  EXPECT_FALSE(record.is_expired(0min, clock.now()));
}

// One preview call and its result; max_length counts code points, not bytes.
struct PreviewCase {
  json::value data;
  int max_length;
  std::optional<std::string> expected;
};

TEST(ToolOutput, PreviewsItsOwnDataCutByCodePoints) {
  // The dots are added on top of the limit: "abcdef" cut at 3 gives six characters. A negative
  // limit drops that many from the end, so -2 keeps 6 - 2 = 4. Maps and lists are written with
  // single quotes, True and None instead of as JSON.
  const std::vector<PreviewCase> cases = {
      {"abcdef", 3, "abc..."},
      {"abcdef", 6, "abcdef"},
      {"", 3, ""},
      {"héllo wörld", 4, "héll..."},
      {json::parse(R"({"a": 1, "b": [true, null]})"), 200, "{'a': 1, 'b': [True, None]}"},
      {42, 200, "42"},
      {"abcdef", -2, "abcd..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_with(c.data).get_data_preview(c.max_length), c.expected) << json::serialize(c.data);
  }
  const std::string long_text(201, 'x');
  // Without an argument the limit is 200.
  EXPECT_EQ(record_with(json::value(long_text)).get_data_preview(), std::string(200, 'x') + "...");
}

TEST(ToolOutput, MetadataOnlyRecordPreviewsFromTheProviderWhenItCan) {
  InMemoryStorageProvider provider;
  provider.store("t1:c1", "stored text");
  const ToolOutput record = record_with(nullptr);
  ASSERT_TRUE(record.is_metadata_only());
  // Reading from the provider needs both the provider and the thread id, since the key is built
  // from thread and call id. With either missing there is no preview, and no error.
  EXPECT_EQ(record.get_data_preview(200), std::nullopt);
  EXPECT_EQ(record.get_data_preview(200, &provider), std::nullopt);
  EXPECT_EQ(record.get_data_preview(200, nullptr, "t1"), std::nullopt);
  EXPECT_EQ(record.get_data_preview(6, &provider, "t1"), "stored...");
  // This looks for t2:c1, which was not stored; a missing key gives no preview.
  EXPECT_EQ(record.get_data_preview(200, &provider, "t2"), std::nullopt);
}

TEST(ToolOutput, WithDataCopiesAndLeavesTheOriginalAlone) {
  const ToolOutput record = record_with(nullptr);
  const ToolOutput filled = record.with_data(json::parse(R"([1, 2])"));
  EXPECT_FALSE(filled.is_metadata_only());
  EXPECT_EQ(filled.call_id, "c1");
  EXPECT_TRUE(record.is_metadata_only());
  // Null stands for "no data", so filling a record with null leaves it metadata only.
  EXPECT_TRUE(record.with_data(nullptr).is_metadata_only());
}

struct ErrorCase {
  ToolReferenceError error;
  std::string text;
};

TEST(ToolReferenceError, TextFormJoinsTheGivenParts) {
  // The parts follow the message in a fixed order, joined by " | ". Empty texts and empty details
  // are left out just like absent ones, while message() stays the bare first part.
  const std::vector<ErrorCase> cases = {
      {ToolReferenceError("Broken"), "Broken"},
      {ToolReferenceError("Broken", "$tool_output.x", "x"), "Broken | Reference: $tool_output.x | Call ID: x"},
      {ToolReferenceError("Broken", "", "x"), "Broken | Call ID: x"},
      {ToolReferenceError("Broken", std::nullopt, std::nullopt, json::object{{"k", "v"}}),
       "Broken | Details: {'k': 'v'}"},
      {ToolReferenceError("Broken", "r", "", json::object{}), "Broken | Reference: r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.what(), c.text);
    EXPECT_EQ(c.error.message(), "Broken");
  }
  const ToolReferenceError empty_details("m", std::nullopt, std::nullopt, json::object{});
  EXPECT_TRUE(empty_details.details().empty());
  EXPECT_STREQ(empty_details.kind(), "ToolReferenceError");
}

TEST(ToolOutputConfig, DefaultsAndOneFreshProviderPerManager) {
  const ToolOutputConfig config;
  EXPECT_EQ(config.max_stored_outputs, 100);
  EXPECT_EQ(config.max_age_minutes, 60);
  EXPECT_EQ(config.cleanup_interval, 20);
  EXPECT_EQ(config.storage_provider, nullptr);

  ToolOutputManager first(config);
  ToolOutputManager second(config);
  EXPECT_NE(first.storage_provider(), nullptr);
  // A configuration without a provider gives each manager its own. Sharing one would let equal
  // keys such as t1:a overwrite each other across managers.
  EXPECT_NE(first.storage_provider(), second.storage_provider());
  // The provider a manager creates is not written back into its configuration.
  EXPECT_EQ(first.config().storage_provider, nullptr);
  EXPECT_FALSE(first.is_external_storage());
}

}  // namespace
}  // namespace tarn_agents
