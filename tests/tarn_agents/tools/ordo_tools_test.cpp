// The lazily generated tool dictionary: discovery once, generation only on a
// miss and only until it succeeds, attempts logged, nothing fetched by the
// plain dictionary operations. The process-wide dictionary reads the
// process's settings, which this test sets before anything reads them.

#include "support/log_capture.hpp"
#include "support/scoped_environment.hpp"
#include "fakes/connector_platform/fake_connector_platform.hpp"

#include "tarn_agents/tools/base_ordo_tools.hpp"
#include "tarn_agents/tools/ordo_tools.hpp"

#include "tarn_agents/platform/aio/run.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace json = boost::json;
using fake_connector_platform::Answer;
using fake_connector_platform::FakeConnectorPlatform;
using namespace tarn_agents;
using tarn_agents::testing::LogCapture;
using tarn_agents::testing::LogLine;

namespace {

class OrdoToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_.start(); }
  OrdoSettings settings() const { return OrdoSettings{platform_.base_url(), std::string("key")}; }
  std::size_t calls(const std::string& path) const { return platform_.requests_to(path).size(); }
  FakeConnectorPlatform platform_{"key"};
  LogCapture logs_{"tarn_agents.tools.ordo_tools"};
};

TEST_F(OrdoToolsTest, GeneratesOnAMissOnceAndKeepsOnlySuccess) {
  LazyOrdoToolsDict tools(settings());
  EXPECT_FALSE(tools.contains("twitter"));
  EXPECT_FALSE(tools.get("twitter"));
  EXPECT_EQ(tools.size(), 0u);
  EXPECT_TRUE(platform_.requests().empty());

  platform_.answer_tools_next("twitter", Answer::json(json::parse(R"({"tools": []})")));
  chat::Tools twitter = tools["twitter"];
  ASSERT_EQ(twitter.size(), 2u);
  EXPECT_EQ(logs_.records(), (std::vector<LogLine>{{"WARNING", "Failed to create ORDO tools, retrying... (attempt 1 / 3)"}}));
  EXPECT_TRUE(tools.contains("twitter"));
  chat::Tools again = tools["twitter"];
  EXPECT_EQ(again, twitter);  // the same tool objects
  EXPECT_EQ(calls("/v1/modules"), 1u);
  EXPECT_EQ(calls("/v1/apps/twitter/tools"), 2u);

  // Not offered: empty at once, not kept, nothing logged.
  logs_.clear();
  EXPECT_TRUE(tools["google_docs"].empty());
  EXPECT_FALSE(tools.contains("google_docs"));
  EXPECT_TRUE(logs_.records().empty());

  // Failing generation: three logged attempts, not kept, tried again later.
  for (int i = 0; i < 3; ++i) platform_.answer_tools_next("github", Answer::error(500, "generator down"));
  EXPECT_TRUE(tools["github"].empty());
  const auto lines = logs_.records();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, "ERROR");
  EXPECT_EQ(lines[0].message.rfind("Exception when creating ORDO tools for app 'github' (attempt 1 / 3): ", 0), 0u);
  EXPECT_EQ(lines[3], (LogLine{"ERROR", "Failed to create ORDO tools after maximum retries"}));
  EXPECT_FALSE(tools.contains("github"));
  EXPECT_TRUE(tools["github"].empty());  // the platform has no tools for it: three empty answers
  EXPECT_EQ(calls("/v1/apps/github/tools"), 6u);
  EXPECT_EQ(calls("/v1/modules"), 1u);
  EXPECT_EQ(tools.keys(), std::vector<std::string>{"twitter"});
}

TEST_F(OrdoToolsTest, DiscoveryRetriesAndRemembersEvenAnEmptyAnswer) {
  platform_.answer_modules_next(Answer::json(json::parse(R"({"modules": []})")));
  platform_.answer_modules_next(Answer::error(503, "busy"));
  EXPECT_EQ(get_ordo_modules_with_retry(settings()).size(), 5u);
  auto lines = logs_.records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (LogLine{"WARNING", "Failed to get ORDO available modules, retrying... (attempt 1 / 3)"}));
  EXPECT_EQ(lines[1].message.rfind("Exception when getting ORDO available modules (attempt 2 / 3): ", 0), 0u);

  logs_.clear();
  for (int i = 0; i < 3; ++i) platform_.answer_modules_next(Answer::json(json::parse(R"({"modules": []})")));
  LazyOrdoToolsDict tools(settings());
  EXPECT_TRUE(tools["twitter"].empty());
  EXPECT_EQ(logs_.records().back(), (LogLine{"ERROR", "Failed to get ORDO available modules after maximum retries"}));
  EXPECT_EQ(logs_.records().size(), 4u);
  logs_.clear();
  EXPECT_TRUE(tools["twitter"].empty());  // the empty list is remembered
  EXPECT_TRUE(logs_.records().empty());
  EXPECT_EQ(calls("/v1/modules"), 6u);

  LazyOrdoToolsDict without(OrdoSettings{platform_.base_url(), std::nullopt});
  EXPECT_TRUE(without["twitter"].empty());
  EXPECT_EQ(logs_.records(), (std::vector<LogLine>{
                               {"WARNING", "ORDO credentials missing (base_url or api_key); returning empty modules list"}}));
  EXPECT_EQ(calls("/v1/modules"), 6u);
}

TEST_F(OrdoToolsTest, ConcurrentMissesGenerateOnce) {
  LazyOrdoToolsDict tools(settings());
  std::vector<std::thread> threads;
  std::vector<chat::Tools> found(4);
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { found[i] = tools["twitter"]; });
  for (auto& thread : threads) thread.join();
  for (const auto& each : found) EXPECT_EQ(each, found[0]);
  EXPECT_EQ(calls("/v1/apps/twitter/tools"), 1u);
  EXPECT_EQ(calls("/v1/modules"), 1u);
}

// The process's settings are read at their first use: here.
TEST_F(OrdoToolsTest, TheProcessDictionaryAndToolBaseUseTheProcessSettings) {
  tarn_agents::testing::ScopedEnvironment env;
  env.set("ORDO_API_BASE_URL", platform_.base_url());
  env.set("ORDO_API_KEY", "key");
  ASSERT_EQ(ORDO_API_BASE_URL(), platform_.base_url());
  chat::Tools twitter = ORDO_AUTOMATED_TOOLS["twitter"];
  EXPECT_EQ(twitter.size(), 2u);
  EXPECT_EQ(ORDO_AUTOMATED_TOOLS["twitter"], twitter);
  EXPECT_EQ(get_ordo_modules().size(), 5u);
  EXPECT_EQ(calls("/v1/modules"), 1u);

  class Probe : public BaseOrdoTool {
   public:
    Probe() : BaseOrdoTool("probe", "Probe.") {}
  };
  Probe probe;
  EXPECT_EQ(aio::run_blocking([&] { return probe.ainvoke(json::object{}, chat::RunConfig{}); }).json(),
            json::parse(R"({"output": "ORDO base tool worked!"})"));
}

}  // namespace
