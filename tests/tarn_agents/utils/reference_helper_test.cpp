#include "tarn_agents/platform/graph/state.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/utils/reference_helper.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace graph = tarn_agents::graph;
namespace logkit = tarn_agents::logkit;
namespace tarn_core = tarn_agents::tarn_core;

namespace {

using namespace tarn_agents;
using tarn_core::Bytes;
using tarn_core::make_chunk;

class ReferenceCapture : public logkit::Handler {
 public:
  std::vector<std::string> lines;

 protected:
  void emit(logkit::LogRecord& record) override { lines.push_back(record.levelname + " " + record.msg); }
};

class ReferenceHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& log = logkit::get_logger("tarn_agents.utils.reference_helper");
    log.set_level(logkit::DEBUG);
    log.add_handler(capture);
  }
  void TearDown() override {
    auto& log = logkit::get_logger("tarn_agents.utils.reference_helper");
    log.remove_handler(capture);
    log.set_level(logkit::NOTSET);
  }
  std::shared_ptr<ReferenceCapture> capture = std::make_shared<ReferenceCapture>();
};

const tarn_core::ChunkPtr A = make_chunk(std::string("a"), {{"tool_name", "x"}});
const tarn_core::ChunkPtr A2 = make_chunk(std::string("a"), {{"tool_name", "y"}});
const tarn_core::ChunkPtr B = make_chunk(std::string("b"));
const tarn_core::ChunkPtr BYTES_A = make_chunk(Bytes{"a"});

bool same(const References& actual, const std::vector<tarn_core::ChunkPtr>& expected) {
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    auto* chunk = chunk_of(actual[i]);
    if (!chunk || chunk->get() != expected[i].get()) return false;  // the same record object
  }
  return true;
}

TEST_F(ReferenceHelperTest, JoiningKeepsOnlyRecordsWithoutDeduplication) {
  struct Case {
    References left, right;
    std::vector<tarn_core::ChunkPtr> expected;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{A, boost::json::value(5), boost::json::value("x")}, {}, {A}},
      {{A}, {A}, {A, A}},
      {{A}, {B}, {A, B}},
      {{}, {boost::json::parse(R"({"content":"a","metadata":{}})"), B}, {B}},
  };
  for (const auto& c : cases) EXPECT_TRUE(same(add_references_chunks(c.left, c.right), c.expected));
  // As a state reducer: a single record or another value on a side counts as empty.
  auto joined = reduce_references(graph::Value(References{A}), graph::Value(A));
  EXPECT_TRUE(same(joined.as<References>(), {A}));
  EXPECT_TRUE(same(reduce_references(graph::Value(), graph::Value(References{B})).as<References>(), {B}));
  EXPECT_TRUE(capture->lines.empty());
}

TEST_F(ReferenceHelperTest, ValidationDeduplicatesByContentAndLogsSkippedItems) {
  EXPECT_TRUE(validate_references({}).empty());
  EXPECT_EQ(capture->lines, (std::vector<std::string>{"DEBUG No references to deduplicate"}));
  capture->lines.clear();

  auto valid = validate_references({A, B, A2, BYTES_A, boost::json::parse(R"({"content":"z"})"), boost::json::value(3)});
  EXPECT_TRUE(same(valid, {A, B, BYTES_A}));  // text "a" and bytes "a" both stay; A2 is a duplicate
  EXPECT_EQ(capture->lines, (std::vector<std::string>{"DEBUG Skipping non-Chunk reference: <class 'dict'>",
                                                      "DEBUG Skipping non-Chunk reference: <class 'int'>"}));
}

TEST_F(ReferenceHelperTest, SerialisationGivesFieldMapsOrTextForms) {
  EXPECT_TRUE(serialize_references_for_metadata({}).empty());
  auto out = serialize_references_for_metadata({A, boost::json::value(5), boost::json::parse(R"({"k":true})")});
  EXPECT_EQ(out, boost::json::parse(R"([{"content":"a","metadata":{"tool_name":"x"}},"5","{'k': True}"])"));
}

TEST_F(ReferenceHelperTest, ExtractionFromRunResults) {
  auto result_with = [](graph::Value references) {
    graph::State final_state{{"references", std::move(references)}};
    return graph::Value(graph::State{{"output", std::string("x")}, {"full_final_state", final_state}});
  };
  auto got = extract_references_from_agent_response(result_with(References{A, A}));
  ASSERT_TRUE(got);
  EXPECT_TRUE(same(*got, {A}));
  for (const auto& odd : {graph::Value(std::string("text")), graph::Value(boost::json::parse(R"({"output":"x"})")),
                          graph::Value(graph::State{{"full_final_state", graph::State{{"messages", std::string("m")}}}}),
                          result_with(References{}), result_with(std::string("not a list")),
                          result_with(References{boost::json::value(1)}),
                          graph::Value(boost::json::parse(R"({"full_final_state":{"references":[{"content":"a"}]}})"))}) {
    EXPECT_EQ(extract_references_from_agent_response(odd), std::nullopt) << odd.type_name();
  }
}

}  // namespace
