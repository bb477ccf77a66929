// ORDOConnector against the local platform: all pages by cursor and by page
// number, single-object endpoints, and every failure as the failure record,
// including platforms whose pagination never advances.

#include "support/log_capture.hpp"
#include "fakes/connector_platform/fake_connector_platform.hpp"

#include "tarn_agents/tools/ordo_connector.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace common = tarn_agents::common;
namespace json = boost::json;
using fake_connector_platform::Answer;
using fake_connector_platform::FakeConnectorPlatform;
using tarn_agents::ORDOConnector;
using tarn_agents::testing::LogCapture;

namespace {

json::object failure(const std::string& error) {
  return json::object{{"0", json::object{}}, {"data", json::array{}}, {"meta", json::object{}}, {"error", error}};
}

class OrdoConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_.start(); }
  ORDOConnector connector() const { return ORDOConnector(platform_.base_url(), std::string("key")); }
  // Serves `answers` in turn on github/scripted, the last one for ever.
  void script(std::vector<std::string> answers) {
    auto served = std::make_shared<std::size_t>(0);
    platform_.set_endpoint("github", "scripted", [answers, served](const json::object&) {
      const std::string& text = answers[std::min(*served, answers.size() - 1)];
      ++*served;
      return Answer::json(json::parse(text));
    });
  }
  FakeConnectorPlatform platform_{"key"};
};

TEST_F(OrdoConnectorTest, RefusesMissingSettings) {
  for (auto [url, key] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {std::nullopt, "k"}, {"http://x", std::nullopt}, {"http://x", ""}, {"", "k"}}) {
    try {
      ORDOConnector(url, key);
      FAIL();
    } catch (const common::ValueError& e) {
      EXPECT_STREQ(e.what(), "ORDO_API_BASE_URL and ORDO_API_KEY must be provided");
    }
  }
}

TEST_F(OrdoConnectorTest, FollowsCursorsAndPagesWithoutChangingTheInput) {
  const json::object input{{"owner", "o"}, {"repo", "r"}};
  json::object issues = connector().execute_endpoint("github", "list_issues", input);
  ASSERT_EQ(issues.at("data").as_array().size(), 7u);
  EXPECT_EQ(issues.at("data").at(6).at("title"), "Issue 7");
  EXPECT_EQ(issues.at("meta"), json::parse(R"({"has_next": false})"));
  EXPECT_EQ(issues.at("0"), json::parse(R"({"total": 7})"));
  const auto sent = platform_.inputs_of("github", "list_issues");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].contains("cursor"));
  EXPECT_EQ(sent[1].at("cursor"), "c3");
  EXPECT_EQ(sent[2].at("cursor"), "c6");
  EXPECT_EQ(input, (json::object{{"owner", "o"}, {"repo", "r"}}));

  json::object commits = connector().execute_endpoint("github", "list_commits", {}, 3, false);
  EXPECT_EQ(commits.at("data").as_array().size(), 5u);
  auto pages = platform_.inputs_of("github", "list_commits");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_FALSE(pages[0].contains("page"));
  EXPECT_EQ(pages[1].at("page"), 2);
  EXPECT_EQ(pages[2].at("page"), 3);

  connector().execute_endpoint("github", "list_commits", {{"page", 2}}, 3, false);
  pages = platform_.inputs_of("github", "list_commits");
  ASSERT_EQ(pages.size(), 5u);
  EXPECT_EQ(pages[3].at("page"), 2);
  EXPECT_EQ(pages[4].at("page"), 3);
}

TEST_F(OrdoConnectorTest, ShapesFirstPagesAndSingleObjects) {
  struct Case {
    const char* name;
    const char* response;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"an empty list without meta", R"({"data": []})", R"({"0": {}, "data": [], "meta": {}})"},
      {"nothing at all", R"({})", R"({"0": {}, "data": {}, "meta": {}})"},
      {"no data but meta", R"({"meta": {"has_next": true}})", R"({"0": {}, "data": [], "meta": {"has_next": true}})"},
      {"a record without meta", R"({"data": {"id": 7}})", R"({"0": {}, "data": {"id": 7}, "meta": {}})"},
      // A single record with metadata stays the record, never its key names.
      {"a record with meta", R"({"data": {"id": 7, "title": "t"}, "meta": {"has_next": false}})",
       R"({"0": {}, "data": {"id": 7, "title": "t"}, "meta": {"has_next": false}})"},
      {"a text with meta", R"({"data": "abc", "meta": {"x": 1}})", R"({"0": {}, "data": "abc", "meta": {"x": 1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script({c.response});
    EXPECT_EQ(connector().execute_endpoint("github", "scripted", {}), json::parse(c.expected));
  }
  // Records on several pages are one item each.
  script({R"({"data": {"id": 1}, "meta": {"has_next": true, "forwards_cursor": "b"}})",
          R"({"data": [{"id": 2}, {"id": 3}], "meta": {"has_next": false}})"});
  EXPECT_EQ(connector().execute_endpoint("github", "scripted", {}).at("data"),
            json::parse(R"([{"id": 1}, {"id": 2}, {"id": 3}])"));
  // "has_next" without a cursor stops after that page.
  script({R"({"data": [1], "meta": {"has_next": true}})", R"({"data": [2]})"});
  EXPECT_EQ(connector().execute_endpoint("github", "scripted", {}).at("data"), json::parse("[1]"));
}

TEST_F(OrdoConnectorTest, ItemsOfEarlierPagesAreKeptWhateverTheLastPageCarries) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    bool by_cursor;
    const char* data;
    const char* meta;
  };
  const std::vector<Case> cases = {
      {"an empty last page without meta",
       {R"({"data": [1, 2], "meta": {"has_next": true, "forwards_cursor": "b"}})", R"({"data": []})"}, true,
       "[1, 2]", "{}"},
      {"a last page without data or meta",
       {R"({"data": [1, 2], "meta": {"has_next": true, "forwards_cursor": "b"}})", R"({"0": {"n": 2}})"}, true,
       "[1, 2]", "{}"},
      {"three items over two pages, then an empty one",
       {R"({"data": [1, 2], "meta": {"has_next": true, "forwards_cursor": "b"}})",
        R"({"data": [3], "meta": {"has_next": true, "forwards_cursor": "c"}})", R"({"data": []})"},
       true, "[1, 2, 3]", "{}"},
      {"a last page with items but without meta",
       {R"({"data": [1, 2], "meta": {"has_next": true, "forwards_cursor": "b"}})", R"({"data": [3]})"}, true,
       "[1, 2, 3]", "{}"},
      {"a truthy has_next that is no boolean",
       {R"({"data": [1], "meta": {"has_next": "yes", "forwards_cursor": "b"}})",
        R"({"data": [2, 3], "meta": {"has_next": 1, "forwards_cursor": "c"}})", R"({"data": []})"},
       true, "[1, 2, 3]", "{}"},
      {"page numbers, an empty last page without meta",
       {R"({"data": [1, 2], "meta": {"has_next": true}})", R"({"data": [3], "meta": {"has_next": "more"}})",
        R"({"data": []})"},
       false, "[1, 2, 3]", "{}"},
      {"an empty last page with empty meta",
       {R"({"data": [1], "meta": {"has_next": true, "forwards_cursor": "b"}})", R"({"data": [], "meta": {}})"}, true,
       "[1]", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.answers);
    const json::object result = connector().execute_endpoint("github", "scripted", {}, 1, c.by_cursor);
    EXPECT_FALSE(result.contains("error")) << json::serialize(result);
    EXPECT_EQ(result.at("data"), json::parse(c.data));
    EXPECT_EQ(result.at("meta"), json::parse(c.meta));
  }
}

TEST_F(OrdoConnectorTest, EveryFailureIsTheFailureRecord) {
  LogCapture logs("tarn_agents.tools.ordo_connector");
  platform_.fail_next("github", "list_issues", 1, 503);
  EXPECT_EQ(connector().execute_endpoint("github", "list_issues", {}).at("data").as_array().size(), 7u);

  // The second page fails every attempt: the first page's items are dropped.
  platform_.set_endpoint("github", "two_pages", [](const json::object& input) {
    if (input.contains("cursor")) return Answer::error(500, "page two is broken");
    return Answer::json(json::parse(R"({"data": [1], "meta": {"has_next": true, "forwards_cursor": "n"}})"));
  });
  logs.clear();
  const std::string broken =
      "connector platform POST /v1/apps/github/endpoints/two_pages failed with 500: page two is broken";
  EXPECT_EQ(connector().execute_endpoint("github", "two_pages", {}, 2), failure(broken));
  EXPECT_EQ(logs.records().back().message, "Error fetching data from two_pages: " + broken);
  EXPECT_EQ(logs.records().back().level, "ERROR");

  struct Case {
    const char* name;
    std::vector<std::string> answers;
    bool by_cursor;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a cursor that repeats", {R"({"data": [1], "meta": {"has_next": true, "forwards_cursor": "same"}})"}, true,
       "pagination does not advance: page 2 gave the cursor 'same' again"},
      {"a cursor cycle",
       {R"({"data": [1], "meta": {"has_next": true, "forwards_cursor": "a"}})",
        R"({"data": [2], "meta": {"has_next": true, "forwards_cursor": "b"}})",
        R"({"data": [3], "meta": {"has_next": true, "forwards_cursor": "a"}})"},
       true, "pagination does not advance: page 3 gave the cursor 'a' again"},
      {"a page that repeats", {R"({"data": [1, 2], "meta": {"has_next": true}})"}, false,
       "pagination does not advance: page 2 holds the same data as the page before"},
      {"a list instead of a record", {R"([1, 2])"}, true, "the platform answered list instead of a record"},
      {"meta that is not a record", {R"({"data": [1], "meta": [1]})"}, true,
       "the platform answered \"meta\" as list, not a record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.answers);
    EXPECT_EQ(connector().execute_endpoint("github", "scripted", {}, 1, c.by_cursor), failure(c.error));
  }
  platform_.set_endpoint("github", "html", [](const json::object&) { return Answer::text("<html>", 200, "text/html"); });
  EXPECT_TRUE(connector().execute_endpoint("github", "html", {}, 1).contains("error"));
  EXPECT_EQ(connector().execute_endpoint("github", "list_commits", {{"page", "2"}}, 1, false),
            failure("\"page\" must be a number, got str"));
}

TEST_F(OrdoConnectorTest, BoundsThePagesOfAPlatformThatAlwaysHasMore) {
  auto counter = std::make_shared<int>(0);
  platform_.set_endpoint("github", "endless", [counter](const json::object&) {
    const int n = ++*counter;
    return Answer::json(json::object{{"data", json::array{n}},
                                     {"meta", json::object{{"has_next", true}, {"forwards_cursor", "c" + std::to_string(n)}}}});
  });
  EXPECT_EQ(connector().execute_endpoint("github", "endless", {}, 1, true, 5),
            failure("pagination stopped after 5 pages: the platform still reports more"));
  EXPECT_EQ(*counter, 5);
  EXPECT_EQ(connector().execute_endpoint("github", "endless", {}, 1, false, 4),
            failure("pagination stopped after 4 pages: the platform still reports more"));
}

}  // namespace
