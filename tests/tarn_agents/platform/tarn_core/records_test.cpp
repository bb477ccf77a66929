#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_core/chunk.hpp"
#include "tarn_agents/platform/tarn_core/event.hpp"
#include "tarn_agents/platform/tarn_core/retry_config.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace common = tarn_agents::common;

namespace {

using namespace tarn_agents::tarn_core;

TEST(Chunk, TextNeverEqualsBytesAndDumpsItsFields) {
  Chunk text{std::string("abc"), {{"tool_name", "t"}}};
  Chunk bytes{Bytes{"abc"}, {{"tool_name", "t"}}};
  EXPECT_NE(text, bytes);
  EXPECT_EQ(text.model_dump(), boost::json::parse(R"({"content":"abc","metadata":{"tool_name":"t"}})"));
  EXPECT_EQ(bytes.model_dump().at("content"), "abc");
  // Invalid UTF-8 in bytes is replaced rather than written raw.
  Chunk bad{Bytes{std::string("a\xFF" "b")}, {}};
  EXPECT_EQ(bad.model_dump().at("content"), "a\xEF\xBF\xBD" "b");
}

TEST(RetryConfig, BuildsFromAMapAndNamesTheBadField) {
  auto config = RetryConfig::from_json({{"max_retries", 5}, {"timeout", 240.0}});
  EXPECT_EQ(config.max_retries, 5);
  EXPECT_DOUBLE_EQ(config.timeout, 240.0);
  EXPECT_EQ(RetryConfig::from_json({{"timeout", 10}}).timeout, 10.0);

  struct Case {
    const char* json;
    const char* field;
  };
  for (auto c : {Case{R"({"max_retries": "5"})", "max_retries"}, Case{R"({"max_retries": -1})", "max_retries"},
                 Case{R"({"max_retries": 1.5})", "max_retries"}, Case{R"({"timeout": "x"})", "timeout"},
                 Case{R"({"timeout": -2})", "timeout"}, Case{R"({"retries": 1})", "retries"}}) {
    try {
      RetryConfig::from_json(boost::json::parse(c.json).as_object());
      ADD_FAILURE() << c.json;
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(e.field(), c.field) << c.json;
    }
  }
}

TEST(EventVocabulary, TextsRoundTripAndUnknownTextsAreRefused) {
  for (auto t : {EventType::RESPONSE, EventType::STATUS, EventType::DATA}) {
    EXPECT_EQ(event_type_from_string(to_string(t)), t);
  }
  for (auto l : {EventLevel::DEBUG, EventLevel::INFO, EventLevel::WARNING, EventLevel::ERROR, EventLevel::CRITICAL}) {
    EXPECT_EQ(event_level_from_string(to_string(l)), l);
  }
  EXPECT_THROW(event_type_from_string("RESPONSE"), common::ValueError);
  EXPECT_THROW(event_level_from_string("info"), common::ValueError);
}

}  // namespace
