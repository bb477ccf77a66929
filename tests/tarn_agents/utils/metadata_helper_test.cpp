#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/logging/log_capture.hpp"
#include "tarn_agents/utils/metadata_helper.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <gtest/gtest.h>

namespace common = tarn_agents::common;

namespace {

using namespace tarn_agents;
using boost::json::parse;

// Equal maps with the same key order.
void expect_same(const boost::json::object& actual, const char* expected_json) {
  auto expected = parse(expected_json).as_object();
  EXPECT_EQ(boost::json::serialize(actual), boost::json::serialize(expected));
}

TEST(MetadataVocabulary, MembersStandForTheirTexts) {
  EXPECT_TRUE(MetadataFieldKeys::STEP_USAGE == std::string_view(STEP_USAGE_KEY));
  EXPECT_TRUE(MetadataFieldKeys::TOTAL_USAGE == std::string_view("total_usage"));
  EXPECT_TRUE(Kind::FINAL_THINKING_STEP == std::string_view("final_agent_thinking_step"));
  EXPECT_FALSE(Kind::FINAL_THINKING_STEP == std::string_view("final_response"));
  EXPECT_TRUE(Status::STOPPED == parse(R"("stopped")"));
  EXPECT_EQ(boost::json::value_from(Status::RUNNING), "running");
  boost::json::object metadata{{to_string(MetadataFieldKeys::TIME), 1.5}};
  EXPECT_TRUE(metadata.contains("time"));
  EXPECT_EQ(kind_from_string("agent_default"), Kind::AGENT_DEFAULT);
  EXPECT_THROW(status_from_string("RUNNING"), common::ValueError);
  EXPECT_EQ(STATUSES, (std::array{Status::RUNNING, Status::FINISHED, Status::STOPPED}));
  EXPECT_EQ(DEFAULT_THINKING_AND_ACTIVITY_INFO().at("data_value"), "**Performing agent tasks**\n\nProcessing the tasks.");
  EXPECT_EQ(to_string(DefaultStepMessages::ID), "Melakukan tugas agen");
}

TEST(CreateMetadata, DefaultsFinalResponsesAndExistingMetadata) {
  expect_same(create_metadata(), R"({"kind":"agent_default","message":{"en":"","id":""},"status":"running"})");
  expect_same(create_metadata({.content = "x", .is_final = true}),
              R"({"kind":"final_response","message":{"en":"Performing agent tasks","id":"Melakukan tugas agen"},"status":"finished"})");
  expect_same(create_metadata({.content = "x", .status = Status::STOPPED, .is_final = true}),
              R"({"kind":"final_response","message":{"en":"Performing agent tasks","id":"Melakukan tugas agen"},"status":"stopped"})");
  expect_same(create_metadata({.content = "c", .existing_metadata = parse(R"({"step_id":"s1","kind":"mine"})").as_object()}),
              R"({"kind":"mine","message":{"en":"c","id":"c"},"status":"running","step_id":"s1"})");
}

TEST(CreateStatusUpdateMetadata, MarkersAndOtherTexts) {
  struct Case {
    const char* content;
    const char* custom;  // null: none
    const char* expected;
  };
  const Case cases[] = {
      {"Agent thinking and activity finished", R"({"time":3.0,"x":1})",
       R"({"kind":"final_agent_thinking_step","thinking_and_activity_info":{"data_type":"thinking","data_value":"**All process has finished**\n\nThe tasks have been finished."}})"},
      {"Performing agent tasks", nullptr,
       R"({"kind":"agent_step","message":{"en":"Performing agent tasks","id":"Melakukan tugas agen"},"status":"running","time":0.0})"},
      {"Performing agent tasks", R"({"time":2.5,"agent_name":"a"})",
       R"({"kind":"agent_step","message":{"en":"Performing agent tasks","id":"Melakukan tugas agen"},"status":"running","time":2.5,"agent_name":"a"})"},
      {"Performing agent tasks", "{}",
       R"({"kind":"agent_step","message":{"en":"Performing agent tasks","id":"Melakukan tugas agen"},"status":"running","time":0.0})"},
      {"performing agent tasks", nullptr,
       R"({"kind":"agent_default","message":{"en":"performing agent tasks","id":"performing agent tasks"},"status":"running"})"},
      {"Agent thinking and activity finished\n", nullptr,
       R"({"kind":"agent_default","message":{"en":"Agent thinking and activity finished\n","id":"Agent thinking and activity finished\n"},"status":"running"})"},
      {"Performing agent tasks ", R"({"status":"finished"})",
       R"({"kind":"agent_default","message":{"en":"Performing agent tasks ","id":"Performing agent tasks "},"status":"finished"})"},
      {"", nullptr, R"({"kind":"agent_default","message":{"en":"","id":""},"status":"running"})"},
  };
  for (const auto& c : cases) {
    std::optional<boost::json::object> custom;
    if (c.custom) custom = parse(c.custom).as_object();
    SCOPED_TRACE(c.content);
    expect_same(create_status_update_metadata(c.content, custom), c.expected);
  }
}

TEST(FormatName, WordsFromToolAndAgentNames) {
  struct Case {
    const char* name;
    bool remove_prefix;
    const char* expected;
  };
  for (auto c : {Case{"table_generator", false, "Table Generator"}, Case{"JSONParser", false, "JSON Parser"},
                 Case{"delegate_to_TableAgent", true, "Table Agent"}, Case{"get_weatherData", false, "Get Weather Data"},
                 Case{"", false, ""}, Case{"__hello__", false, "Hello"},
                 Case{"delegate_to_delegate_to_x", true, "X"}, Case{"a_delegate_to_b", true, "A B"},
                 Case{"delegate_to_TableAgent", false, "Delegate To Table Agent"},
                 Case{"HTTP_API v2", false, "HTTP API V2"}, Case{"élan_vital", false, "Élan Vital"}}) {
    EXPECT_EQ(_format_name(c.name, c.remove_prefix), c.expected) << c.name;
  }
}

TEST(CreateToolProcessingMetadata, PanelTextsFromToolInformation) {
  auto panel = [](const char* original) {
    std::optional<boost::json::object> metadata;
    if (original) metadata = parse(original).as_object();
    return std::string(create_tool_processing_metadata(metadata).at("thinking_and_activity_info").at("data_value").as_string());
  };
  const std::string deflt = "**Performing agent tasks**\n\nProcessing the tasks.";
  struct Case {
    const char* original;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, deflt},
      {R"({"kind":"agent_step","tool_info":{"name":"table_generator"}})",
       "**Processing Agent with Tools**\n\nRunning tool Table Generator"},
      {R"({"tool_info":{"name":"delegate_to_TableAgent","output":null}})",
       "**Subagent Execution Complete**\n\nOutput received from subagent Table Agent"},
      {R"({"tool_info":{"name":"delegate_to_TableAgent"}})",
       "**Delegating to Subagent**\n\nHanding over the process to subagent Table Agent for execution."},
      {R"({"tool_info":{"tool_calls":[{"name":"table_generator"},{"name":"delegate_to_TableAgent"}]}})",
       "**Processing with Tools and Subagents**\n\nRunning tools: Table Generator and delegating to subagents: Table Agent"},
      {R"({"tool_info":{"tool_calls":[{"name":"table_generator"},{"name":"delegate_to_TableAgent"}],"output":"x"}})",
       "**Tool Execution Complete**\n\nOutput received from Table Generator, Delegate To Table Agent"},
      {R"({"tool_info":{"tool_calls":"not a list"}})", deflt},
      {R"({"tool_info":{"tool_calls":[]}})", deflt},
      {R"({"tool_info":"not a map"})", deflt},
      {R"({"tool_info":{"tool_calls":[1,{"id":"x"},{"name":"a_tool"}]}})",
       "**Processing Agent with Tools**\n\nRunning tool A Tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(panel(c.original), c.expected) << (c.original ? c.original : "none");

  expect_same(create_tool_processing_metadata(),
              R"({"kind":"agent_thinking_step","thinking_and_activity_info":{"data_type":"thinking","data_value":"**Performing agent tasks**\n\nProcessing the tasks."}})");
  // The generated kind wins in its place; the server's own panel record stays.
  expect_same(create_tool_processing_metadata(parse(R"({"kind":"agent_step","status":"running","thinking_and_activity_info":{"k":1},"tool_info":{"name":"t"}})").as_object()),
              R"({"kind":"agent_thinking_step","status":"running","thinking_and_activity_info":{"k":1},"tool_info":{"name":"t"}})");
  EXPECT_THROW(create_tool_processing_metadata(parse(R"({"tool_info":{"name":5}})").as_object()), common::TypeError);
}

class MetadataTimeTrackerTest : public tarn_agents::testing::LoggerManagerTest {};

boost::json::value response(const char* metadata, bool final = false) {
  boost::json::object r{{"status", "success"}, {"metadata", parse(metadata)}};
  if (final) r["final"] = true;
  return r;
}

TEST_F(MetadataTimeTrackerTest, FinalResponsesGetTheLastPositiveTimeElseTheAgentStepTotal) {
  struct Case {
    std::vector<const char*> before;
    const char* final_metadata;
    boost::json::value expected_time;
  };
  const Case cases[] = {
      {{R"({"time":1.0})", R"({"time":3.0})", R"({"time":2.0})"}, R"({"kind":"final_response"})", 2.0},
      {{R"({"kind":"agent_step","status":"finished","time":1.5})", R"({"kind":"agent_step","status":"finished","time":2.0})"},
       R"({"kind":"final_response","time":0})", 2.0},
      {{R"({"kind":"agent_step","status":"finished","time":"1.5"})", R"({"kind":"agent_step","status":"finished","time":"2.0"})"},
       R"({"kind":"final_response","time":0})", 3.5},
      {{}, R"({"kind":"final_response"})", 0.0},
      {{R"({"time":9})"}, R"({"kind":"final_response","time":4.2})", 4.2},
      // A near-zero time is itself the last positive time seen, so it is replaced by itself.
      {{R"({"time":9})"}, R"({"kind":"final_response","time":5e-11})", 5e-11},
      {{R"({"time":9})"}, R"({"kind":"final_response","time":0.0})", 9.0},
      {{R"({"time":9})"}, R"({"kind":"final_response","time":-0.5})", -0.5},
      {{R"({"time":9})"}, R"({"kind":"final_response","time":"3"})", 9.0},
      {{R"({"time":true})"}, R"({"kind":"final_response","time":null})", 1.0},
      {{R"({"kind":"agent_step","status":"finished","time":null})", R"({"kind":"agent_step","status":"finished","time":"nan"})"},
       R"({"kind":"final_response"})", 0.0},
  };
  for (const auto& c : cases) {
    MetadataTimeTracker tracker;
    for (auto m : c.before) {
      auto r = response(m);
      tracker.update_response_metadata(r);
    }
    auto final = response(c.final_metadata, true);
    std::vector<std::string> lines = tarn_agents::testing::capture_stderr_lines([&] { tracker.update_response_metadata(final); });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(final.at("metadata").at("time"), c.expected_time) << c.final_metadata;
  }
}

TEST_F(MetadataTimeTrackerTest, ResponsesThatAreNotFinalResponsesKeepTheirMetadata) {
  MetadataTimeTracker tracker;
  auto first = response(R"({"time":2.0})");
  tracker.update_response_metadata(first);
  for (auto [metadata, final] : {std::pair{R"({"kind":"agent_default"})", true}, std::pair{R"({"kind":"final_response"})", false}}) {
    auto r = response(metadata, final);
    auto before = r;
    tracker.update_response_metadata(r);
    EXPECT_EQ(r, before);
  }
  boost::json::value none;
  tracker.update_response_metadata(none);
  boost::json::value no_metadata = boost::json::object{{"final", true}};
  tracker.update_response_metadata(no_metadata);
  EXPECT_EQ(no_metadata, parse(R"({"final":true})"));
  EXPECT_EQ(tracker.last_seen_time(), 2.0);
  EXPECT_EQ(tracker.total_time(), 0.0);
  // A finished step given as text adds to the total but is not a seen time.
  auto step = response(R"({"kind":"agent_step","status":"finished","time":"2.5"})");
  tracker.update_response_metadata(step);
  EXPECT_EQ(tracker.total_time(), 2.5);
  EXPECT_EQ(tracker.last_seen_time(), 2.0);
}

TEST_F(MetadataTimeTrackerTest, MetadataThatIsNotAMapGivesAWarningOnlyOnAFinalResponse) {
  MetadataTimeTracker tracker;
  auto final = response(R"("text")", true);
  auto lines = tarn_agents::testing::capture_stderr_lines([&] { tracker.update_response_metadata(final); });
  ASSERT_EQ(lines.size(), 1u);
  auto line = boost::json::parse(tarn_agents::testing::strip_colors(lines[0])).as_object();
  EXPECT_EQ(line.at("level"), "WARNING");
  EXPECT_EQ(line.at("message"), "Failed to update response metadata with time tracking: response metadata must be a map, got str");
  EXPECT_EQ(final.at("metadata"), "text");
  auto not_final = response(R"("text")");
  EXPECT_TRUE(tarn_agents::testing::capture_stderr_lines([&] { tracker.update_response_metadata(not_final); }).empty());
}

}  // namespace
