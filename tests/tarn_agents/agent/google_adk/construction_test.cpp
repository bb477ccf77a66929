// Building the Google ADK agent: its fields, tool preparation and the
// two-level tree of ADK agents.

#include "adk_agent_fixture.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarn_agents::testing;
namespace common = tarn_agents::common;

TEST(GoogleADKAgentConstruction, KeepsItsFields) {
  struct Case {
    int given;
    int kept;
  };
  for (auto [given, kept] : {Case{0, 1}, Case{-4, 1}, Case{50, 10}, Case{5, 5}}) {
    GoogleADKAgentOptions options;
    options.max_iterations = given;
    EXPECT_EQ(weather_agent(std::move(options))->max_iterations, kept) << given;
  }
  auto agent = weather_agent();
  EXPECT_EQ(agent->max_iterations, 3);
  EXPECT_EQ(agent->description, "You forecast the weather.");
  EXPECT_EQ(agent->adk_model, "gemini-2.0-flash");
  auto tree = agent->adk_native_agent();
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->name(), "weather");
  EXPECT_EQ(tree->generate_content_config().temperature, tarn_agents::MODEL_TEMPERATURE);
  EXPECT_TRUE(tree->sub_agents().empty());
  EXPECT_EQ(tree->tools(), agent->adk_tools());
}

TEST(GoogleADKAgentConstruction, NamesFollowTheGoogleRules) {
  auto lambda = function("<lambda>", [](json::object, std::shared_ptr<adk::ToolContext>) -> aio::awaitable<json::value> {
    co_return nullptr;
  });
  auto long_named = function(std::string(70, 'x'), lambda->body);
  GoogleADKAgentOptions options;
  options.tools = {lambda, long_named};
  GoogleADKAgent agent("1st-agent", "i", "gemini-2.0-flash", std::move(options));
  EXPECT_EQ(agent.name, "Agent_1st_agent");
  EXPECT_EQ(lambda->name, "Tool_lambda");  // the caller's function is renamed too
  auto tools = agent.adk_tools();
  EXPECT_EQ(tools[0]->name, "Tool_lambda");
  EXPECT_EQ(tools[1]->name, std::string(63, 'x'));
}

TEST(GoogleADKAgentConstruction, RefusesWhatCannotRun) {
  GoogleADKAgentOptions with_number;
  with_number.tools = {json::value(5)};
  try {
    weather_agent(std::move(with_number));
    FAIL();
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.what(), "Unsupported tool type: int");
  }
  try {
    GoogleADKAgent("a", "i", "no-such-model");
    FAIL();
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.what(), "Failed to initialize ADK agent: Model no-such-model not found.");
  }
}

TEST(GoogleADKAgentConstruction, SubAgentsMakeATreeOfTwoLevels) {
  auto grandchild = std::make_shared<GoogleADKAgent>("deep", "i", "gemini-2.0-flash");
  GoogleADKAgentOptions child_options;
  child_options.agents = {grandchild};
  child_options.tools = {forecast()};
  auto child = std::make_shared<GoogleADKAgent>("fore-caster", "You forecast.", "gemini-2.5-flash", std::move(child_options));
  GoogleADKAgentOptions options;
  options.agents = {child};
  auto agent = weather_agent(std::move(options));
  auto tree = agent->adk_native_agent();
  ASSERT_EQ(tree->sub_agents().size(), 1u);
  const auto& sub = tree->sub_agents()[0];
  EXPECT_EQ(sub->name(), "fore_caster");
  EXPECT_EQ(sub->model(), "gemini-2.5-flash");
  EXPECT_EQ(sub->tools().size(), 1u);
  EXPECT_TRUE(sub->sub_agents().empty());
  EXPECT_EQ(tree->find_agent("deep"), nullptr);
}

TEST(GoogleADKAgentConstruction, McpServersAreCheckedAndCopied) {
  auto agent = weather_agent();
  EXPECT_THROW(agent->add_mcp_server(json::object{}), common::ValueError);
  json::object config{{"first", json::object{{"command", "x"}}}, {"second", 5}};
  try {
    agent->add_mcp_server(config);
    FAIL();
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.what(), "Configuration for server 'second' must be a dictionary");
  }
  EXPECT_TRUE(agent->mcp_config.contains("first"));
  try {
    agent->add_mcp_server(config);
    FAIL();
  } catch (const common::KeyError& e) {
    EXPECT_STREQ(e.what(), "Server 'first' already exists in MCP configuration");
  }
  agent->add_mcp_server(json::object{{"empty", json::object{}}});
  config["first"].as_object()["command"] = "changed";
  EXPECT_EQ(agent->mcp_config.at("first").at("command"), "x");
}

}  // namespace
