// The connector platform's client against the local platform: module
// discovery, one endpoint page within its attempts (retrying only what may
// pass on a later attempt), names sent as encoded path segments, and the
// tools generated for an application.

#include "fakes/connector_platform/fake_connector_platform.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/ordo_connectors/connector.hpp"
#include "tarn_agents/platform/ordo_connectors/connector_tool.hpp"
#include "tarn_agents/platform/ordo_connectors/tool_generator.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace oc = tarn_agents::ordo_connectors;
namespace json = boost::json;
using fake_connector_platform::Answer;
using fake_connector_platform::FakeConnectorPlatform;

namespace {

constexpr std::chrono::milliseconds QUICK{1};

class OrdoConnectorsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_.start(); }
  oc::OrdoConnector client(std::string key = "key") const {
    return oc::OrdoConnector(platform_.base_url() + "/", std::move(key), {.retry_delay = QUICK});
  }
  FakeConnectorPlatform platform_{"key"};
};

TEST_F(OrdoConnectorsTest, ListsModulesAndRunsOneEndpointPage) {
  EXPECT_EQ(client().get_available_modules(),
            (std::vector<std::string>{"github", "twitter", "google", "google_drive", "google_mail"}));
  auto [response, exchange] = client().execute("github", "get_pull", 3, {{"owner", "o"}, {"repo", "r"}, {"pull_number", 2}});
  EXPECT_EQ(response.at("data").at("title"), "Fix typo in docs");
  EXPECT_EQ(exchange, (json::object{{"attempts", 1}}));
  const auto request = platform_.requests().back();
  EXPECT_EQ(request.headers.get("authorization"), "Bearer key");
  EXPECT_EQ(request.body, json::parse(R"({"input": {"owner": "o", "repo": "r", "pull_number": 2}})"));
}

TEST_F(OrdoConnectorsTest, RetriesWhatALaterAttemptMayCureAndNothingElse) {
  platform_.fail_next("github", "get_pull", 2, 503);
  auto [response, exchange] = client().execute("github", "get_pull", 3, {{"owner", "o"}, {"repo", "r"}, {"pull_number", 1}});
  EXPECT_EQ(exchange, (json::object{{"attempts", 3}}));

  platform_.fail_next("github", "get_pull", 3, 429);
  try {
    client().execute("github", "get_pull", 3, {{"pull_number", 1}});
    FAIL() << "three refusals must fail";
  } catch (const oc::PlatformError& e) {
    EXPECT_EQ(e.status(), 429);
    EXPECT_NE(std::string(e.what()).find("temporarily unavailable"), std::string::npos) << e.what();
  }

  const auto before = platform_.requests().size();
  EXPECT_THROW(client().execute("github", "get_pull", 3, {{"pull_number", 99}}), oc::PlatformError);  // 404
  EXPECT_EQ(platform_.requests().size(), before + 1);
  EXPECT_THROW(client("wrong").get_available_modules(), oc::PlatformError);
  EXPECT_THROW(client().execute("github", "get_pull", 0, {}), common::ValueError);
}

TEST_F(OrdoConnectorsTest, SendsNamesAsEncodedSegmentsAndRefusesGarbage) {
  platform_.set_endpoint("git hub", "get_weekly_commit_count ", [](const json::object& input) {
    return Answer::json(json::object{{"data", input}});
  });
  auto [response, exchange] = client().execute("git hub", "get_weekly_commit_count ", 1, {{"a", 1}});
  EXPECT_EQ(response, json::parse(R"({"data": {"a": 1}})"));

  platform_.answer_modules_next(Answer::text("<html>oops</html>", 200, "text/html"));
  EXPECT_THROW(client().get_available_modules(), oc::PlatformError);
  platform_.answer_modules_next(Answer::json(json::object{{"modules", json::array{"github", 5}}}));
  EXPECT_THROW(client().get_available_modules(), oc::PlatformError);

  EXPECT_THROW(oc::OrdoConnector("ftp://host", "key"), common::ValueError);
  EXPECT_THROW(oc::OrdoConnector(platform_.base_url(), ""), common::ValueError);
  EXPECT_THROW(oc::OrdoConnector(platform_.base_url(), "a\nb"), common::ValueError);
  EXPECT_THROW(oc::OrdoConnector("http://127.0.0.1:1", "key", {.timeout = std::chrono::seconds(2), .retry_delay = QUICK})
                   .execute("github", "get_pull", 2, {}),
               common::ConnectionError);
}

TEST_F(OrdoConnectorsTest, GeneratesAnApplicationsToolsThatRunTheirEndpoints) {
  oc::ORDOConnectorToolGenerator generator(platform_.base_url(), "key", "twitter", {.retry_delay = QUICK});
  auto tools = generator.generate_tools();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]->name, "tweet_search");
  EXPECT_EQ(tools[0]->description, "Search recent tweets about a topic.");
  EXPECT_EQ(tools[0]->args_schema.at("required"), json::array{"query"});

  auto output = aio::run_blocking([&] { return tools[0]->ainvoke({{"query", "rain"}, {"max_results", 2}}); });
  ASSERT_TRUE(output.is_object());
  EXPECT_EQ(output.json().at("data").as_array().size(), 2u);
  EXPECT_EQ(output.json().at("data").at(0).at("text"), "Update 1 on rain");

  EXPECT_TRUE(oc::ORDOConnectorToolGenerator(platform_.base_url(), "key", "github").generate_tools().empty());
  platform_.answer_tools_next("twitter", Answer::json(json::parse(R"({"tools": [{"description": "no name"}]})")));
  try {
    generator.generate_tools();
    FAIL() << "a tool without a name is refused";
  } catch (const oc::PlatformError& e) {
    EXPECT_EQ(std::string(e.what()), "connector platform described tool 0 of 'twitter' with no \"name\"");
  }
  platform_.fail_next("twitter", "tweet_search", 3);
  EXPECT_THROW(aio::run_blocking([&] { return tools[0]->ainvoke({{"query", "rain"}}); }), oc::PlatformError);
}

}  // namespace
