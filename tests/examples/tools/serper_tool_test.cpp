#include "examples/tools/serper_tool.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace tarn_core = tarn_agents::tarn_core;

namespace {

namespace json = boost::json;
using tarn_agents::examples::serper_tool::MockGoogleSerperTool;

std::vector<tarn_core::Chunk> references(const chat::ToolOutput& output) {
  MockGoogleSerperTool tool;
  return std::any_cast<std::vector<tarn_core::Chunk>>(tool.format_agent_reference(output));
}

std::string text_of(const tarn_core::Chunk& chunk) { return std::get<std::string>(chunk.content); }

TEST(MockGoogleSerperTool, AnswersTheSameCannedResultForEveryQuery) {
  auto tool = std::make_shared<MockGoogleSerperTool>();
  EXPECT_EQ(tool->name, "google_serper");
  auto neo = aio::run_blocking([&] { return tool->ainvoke({{"query", "NeoAI"}}); });
  auto empty = aio::run_blocking([&] { return tool->ainvoke({{"query", ""}}); });
  EXPECT_EQ(neo.json(), empty.json());
  std::string text(neo.json().as_string());
  EXPECT_EQ(text.rfind(R"({"organic": [{"title": "NeoAI - Artificial Intelligence Research", "link": )", 0), 0u);
  EXPECT_EQ(json::parse(text), json::value(tarn_agents::examples::serper_tool::canned_search_result()));
  EXPECT_THROW(aio::run_blocking([&] { return tool->ainvoke({}); }), common::ValidationError);
}

TEST(MockGoogleSerperTool, TurnsEveryItemOfTheCannedResultIntoANumberedReference) {
  auto tool = std::make_shared<MockGoogleSerperTool>();
  auto output = aio::run_blocking([&] { return tool->ainvoke({{"query", "NeoAI"}}); });
  auto chunks = references(output);
  ASSERT_EQ(chunks.size(), 3u);
  const char* sections[] = {"organic", "organic", "news"};
  auto canned = tarn_agents::examples::serper_tool::canned_search_result();
  const json::value* items[] = {&canned.at("organic").at(0), &canned.at("organic").at(1), &canned.at("news").at(0)};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& item = items[i]->as_object();
    EXPECT_EQ(text_of(chunks[i]), item.at("snippet").as_string());
    EXPECT_EQ(chunks[i].metadata, (json::object{{"source", item.at("title")},
                                                {"section_type", sections[i]},
                                                {"source_type", "website"},
                                                {"title", item.at("title")},
                                                {"link", item.at("link")},
                                                {"file_id", std::to_string(i)}}));
  }
}

TEST(MockGoogleSerperTool, EmptyFalseOrUnreadableOutputGivesNoReferences) {
  for (const char* text : {"{}", "null", "[]", "0", "false", "not json", ""}) {
    EXPECT_TRUE(references(chat::ToolOutput(text)).empty()) << text;
  }
  EXPECT_THROW(references(chat::ToolOutput("[1]")), common::AttributeError);
  EXPECT_THROW(references(chat::ToolOutput("\"text\"")), common::AttributeError);
}

TEST(MockGoogleSerperTool, SkipsItemsWithoutLinkOrContentAndNumbersAcrossSections) {
  auto output = json::parse(R"({
    "first": [
      {"title": "Only a title", "link": "https://a.example/"},
      {"snippet": "No title", "link": "https://b.example/"},
      {"title": "T", "snippet": "", "link": "https://c.example/"},
      {"title": "No link", "snippet": "s"},
      {"title": "Empty link", "snippet": "s", "link": ""},
      "not a mapping",
      {"title": "Number", "snippet": 5, "link": "https://d.example/"}
    ],
    "skipped": "not a list",
    "second": [{"title": "Last", "snippet": "last snippet", "link": "https://e.example/"}]
  })");
  // A parsed map is taken as it is.
  auto chunks = references(chat::ToolOutput(output));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(text_of(chunks[0]), "Only a title");
  EXPECT_EQ(chunks[0].metadata.at("file_id"), json::value("0"));
  EXPECT_EQ(text_of(chunks[1]), "No title");
  EXPECT_EQ(chunks[1].metadata.at("source"), json::value("Untitled Source"));
  EXPECT_EQ(chunks[1].metadata.at("title"), json::value("Untitled"));
  EXPECT_EQ(chunks[1].metadata.at("file_id"), json::value("1"));
  EXPECT_EQ(text_of(chunks[2]), "last snippet");
  EXPECT_EQ(chunks[2].metadata.at("section_type"), json::value("second"));
  EXPECT_EQ(chunks[2].metadata.at("file_id"), json::value("2"));
}

}  // namespace
