/*
 * Checks the texts that describe outputs instead of returning them: the JSON summary of a thread
 * and the shortened previews of tool arguments. The fixture stores through one manager on a
 * hand-moved clock, since the summary is ordered by time, and keeps the provider so that a test
 * can remove data underneath the manager. The argument helpers are plain functions, tested without
 * the fixture.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "manual_clock.hpp"
#include "tarn_agents/storage/providers/memory.hpp"
#include "tarn_agents/utils/langgraph/tool_args_preview.hpp"
#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"

namespace tarn_agents {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

class ToolOutputSummaryTest : public ::testing::Test {
 protected:
  void store(std::string call_id, std::string tool_name, json::value data,
             std::optional<std::string> description = std::nullopt, std::optional<std::string> agent = std::nullopt,
             std::string thread_id = "t1") {
    manager.store_output(StoreOutputParams{.call_id = std::move(call_id),
                                           .tool_name = std::move(tool_name),
                                           .data = std::move(data),
                                           .tool_args = {},
                                           .thread_id = std::move(thread_id),
                                           .description = std::move(description),
                                           .agent_name = std::move(agent)});
  }

  // Declared before the manager because its initializer uses both the clock and the provider;
  // members are initialized in this order and destroyed in reverse.
  testing::ManualClock clock;
  std::shared_ptr<InMemoryStorageProvider> provider = std::make_shared<InMemoryStorageProvider>();
  ToolOutputManager manager{ToolOutputConfig{.storage_provider = provider}, clock.function()};
};

TEST_F(ToolOutputSummaryTest, ListsNewestFirstIndentedWithAsciiEscapes) {
  store("call_a", "weather", "Sunny, 24\u00b0C in \"Lisboa\"", "Forecast", "planner");
  clock.advance(1s);
  // Empty description and agent must be left out of the entry, just like the absent description of
  // call_c.
  store("call_b", "caf\u00e9_lookup", json::parse(R"({"k": [1, 2]})"), "", "");
  clock.advance(1s);
  store("call_c", "emoji\U0001F600", "line1\nline2\\", std::nullopt, "researcher");

  EXPECT_EQ(manager.generate_summary("t1"),
            "[\n"
            "  {\n"
            "    \"reference\": \"$tool_output.call_c\",\n"
            "    \"tool\": \"emoji\\ud83d\\ude00\",\n"
            "    \"agent\": \"researcher\",\n"
            "    \"data_preview\": \"line1\\nline2\\\\\"\n"
            "  },\n"
            "  {\n"
            "    \"reference\": \"$tool_output.call_b\",\n"
            "    \"tool\": \"caf\\u00e9_lookup\",\n"
            "    \"data_preview\": \"{'k': [1, 2]}\"\n"
            "  },\n"
            "  {\n"
            "    \"reference\": \"$tool_output.call_a\",\n"
            "    \"tool\": \"weather\",\n"
            "    \"description\": \"Forecast\",\n"
            "    \"agent\": \"planner\",\n"
            "    \"data_preview\": \"Sunny, 24\\u00b0C in \\\"Lisboa\\\"\"\n"
            "  }\n"
            "]");
}

std::vector<std::string> references_in(const std::string& summary) {
  std::vector<std::string> references;
  // Kept in a variable because as_array refers into it, so the value has to live as long as the
  // loop.
  const json::value parsed = json::parse(summary);
  for (const auto& entry : parsed.as_array()) {
    references.emplace_back(entry.as_object().at("reference").as_string());
  }
  return references;
}

TEST_F(ToolOutputSummaryTest, KeepsTheNewestEntriesAndStoreOrderForEqualTimes) {
  for (int i = 0; i < 12; ++i) {
    store("c" + std::to_string(i), "tool", i);
    if (i != 10) clock.advance(1s);  // c10 and c11 share a timestamp
  }
  // The default limit is 10 entries. Newest first gives c10 and c11, which tie and keep their
  // store order, then c9 down to c2; c1 and c0 fall off.
  const auto references = references_in(manager.generate_summary("t1"));
  ASSERT_EQ(references.size(), 10u);
  EXPECT_EQ(references.front(), "$tool_output.c10");
  EXPECT_EQ(references[1], "$tool_output.c11");
  EXPECT_EQ(references.back(), "$tool_output.c2");
  // A negative limit leaves out that many from the end of the sorted list: 12 - 10 = 2 entries
  // remain, and with -12 none do.
  EXPECT_EQ(references_in(manager.generate_summary("t1", -10)),
            (std::vector<std::string>{"$tool_output.c10", "$tool_output.c11"}));
  EXPECT_EQ(manager.generate_summary("t1", 0), "[]");
  EXPECT_EQ(manager.generate_summary("t1", -12), "[]");
  EXPECT_EQ(manager.generate_summary("unknown"), "[]");
}

TEST_F(ToolOutputSummaryTest, PreviewsAreCutAt150CodePoints) {
  store("whole", "tool", json::value(std::string(150, 'x')));
  clock.advance(1s);
  store("cut", "tool", json::value(std::string(151, 'y')));
  const json::array entries = json::parse(manager.generate_summary("t1")).as_array();
  // The newer output comes first, so entry 0 is the one with 151 characters. The three dots come
  // on top of the 150 that are kept.
  EXPECT_EQ(entries[0].at("data_preview"), json::value(std::string(150, 'y') + "..."));
  EXPECT_EQ(entries[1].at("data_preview"), json::value(std::string(150, 'x')));
}

TEST_F(ToolOutputSummaryTest, OutputWithMissingDataIsListedWithoutPreviewAndKept) {
  store("gone", "tool", "data", "desc");
  store("empty", "tool", "");
  // The record stays while its data is gone. Both outputs share a timestamp, so they are listed in
  // store order.
  provider->delete_key("t1:gone");
  EXPECT_EQ(manager.generate_summary("t1"),
            "[\n"
            "  {\n"
            "    \"reference\": \"$tool_output.gone\",\n"
            "    \"tool\": \"tool\",\n"
            "    \"description\": \"desc\"\n"
            "  },\n"
            "  {\n"
            "    \"reference\": \"$tool_output.empty\",\n"
            "    \"tool\": \"tool\"\n"
            "  }\n"
            "]");
  // Unlike get_output, the summary does not drop a record whose data is missing. The empty text is
  // listed without a preview too, though its data is present.
  EXPECT_EQ(manager.get_storage_stats().total_outputs, 2);
}

TEST(ToolArgsPreview, ShortensLongTextsListsAndMaps) {
  const std::string text101(101, 'a');
  // Here the limit of 100 includes the dots, 97 + 3, unlike the data previews, which add them on
  // top.
  EXPECT_EQ(truncate_string(text101), std::string(97, 'a') + "...");
  EXPECT_EQ(truncate_string(std::string(100, 'a')), std::string(100, 'a'));
  EXPECT_EQ(truncate_value(42), json::value(42));
  // Five items are kept and a text at the end tells how many were left out, 7 - 5 = 2. Maps do the
  // same under the key "...".
  EXPECT_EQ(truncate_value(json::parse("[1, 2, 3, 4, 5, 6, 7]")),
            json::parse(R"([1, 2, 3, 4, 5, "... and 2 more items"])"));
  EXPECT_EQ(truncate_value(json::parse("[1, 2]")), json::parse("[1, 2]"));
  EXPECT_EQ(truncate_value(json::parse(R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "f": 6})")),
            json::parse(R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "...": "and 1 more keys"})"));
  // Shortening goes into nested lists, down to the text in the inner one.
  EXPECT_EQ(truncate_value(json::array{json::array{json::value(text101)}}),
            (json::array{json::array{json::value(std::string(97, 'a') + "...")}}));

  EXPECT_EQ(format_tool_args({}), json::object{});
  const json::object seven = json::parse(R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "f": 6, "g": 7})").as_object();
  const json::object preview = format_tool_args(seven);
  EXPECT_EQ(preview, json::parse(R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "...": "and 2 more args"})").as_object());
  // Object comparison ignores key order, so this checks separately that the marker comes after the
  // five arguments kept.
  EXPECT_EQ((preview.end() - 1)->key(), "...");
}

}  // namespace
}  // namespace tarn_agents
