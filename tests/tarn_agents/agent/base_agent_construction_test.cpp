// Base-agent construction: configuration normalisation, the fields every
// agent holds, and MCP server registration.

#include "agent_fixtures.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

namespace common = tarn_agents::common;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using testing::TestAgent;
using testing::tools_named;

TEST(BaseAgentConstruction, NoConfigurationAndNoTools) {
  TestAgent first("a", "instruction");
  const TestAgent second("b", "instruction", {.description = ""});
  EXPECT_EQ(first.config, nullptr);
  EXPECT_TRUE(first.tools.empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(first.model));
  EXPECT_EQ(first.lm_invoker, nullptr);
  EXPECT_EQ(second.description, "instruction");
  // Each agent has maps of its own.
  first.tool_configs["search"] = json::object{{"limit", 3}};
  first.add_mcp_server({{"local", json::object{{"command", "server"}}}});
  EXPECT_TRUE(second.tool_configs.empty());
  EXPECT_TRUE(second.mcp_config.empty());
}

TEST(BaseAgentConstruction, ToolsWithoutConfigurationMakeAnAgentConfig) {
  const auto tools = tools_named({"search"});
  const TestAgent agent("a", "i", {.tools = tools, .tool_configs = json::object{{"search", json::object{{"k", 1}}}}});
  const auto config = std::dynamic_pointer_cast<AgentConfig>(agent.config);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(*config->tools, tools);
  EXPECT_EQ(agent.tools, tools);
  EXPECT_EQ(agent.tool_configs, (json::object{{"search", json::object{{"k", 1}}}}));
  EXPECT_TRUE(config->to_map(DumpOptions{.exclude_none = true}).empty());
}

TEST(BaseAgentConstruction, MappingsBecomeNewAgentConfigs) {
  const json::object mapping{{"lm_hyperparameters", json::object{{"temperature", 0.1}}}, {"team", "blue"}};
  const auto record = std::dynamic_pointer_cast<AgentConfig>(TestAgent::process_config(mapping));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->default_hyperparameters, (json::object{{"temperature", 0.1}}));
  EXPECT_FALSE(record->lm_hyperparameters.has_value());
  EXPECT_EQ(record->extra.at("team"), "blue");
  EXPECT_TRUE(mapping.contains("lm_hyperparameters"));

  // With both keys, both stay.
  const auto both = std::dynamic_pointer_cast<AgentConfig>(TestAgent::process_config(json::object{
      {"lm_hyperparameters", json::object{{"a", 1}}}, {"default_hyperparameters", json::object{{"b", 2}}}}));
  EXPECT_EQ(both->lm_hyperparameters, (json::object{{"a", 1}}));
  EXPECT_EQ(both->default_hyperparameters, (json::object{{"b", 2}}));

  // A "tools" key counts even when its list is empty.
  const auto tools = tools_named({"search"});
  const TestAgent agent("a", "i", {.tools = tools, .config = json::object{{"tools", json::array{}}}});
  EXPECT_TRUE(agent.config->tools->empty());
  EXPECT_EQ(agent.tools, tools);
  const TestAgent filled("a", "i", {.tools = tools, .config = json::object{{"lm_name", "x"}}});
  EXPECT_EQ(*filled.config->tools, tools);

  // Entries that do not validate fail with the record's own error.
  EXPECT_THROW(TestAgent("a", "i", {.config = json::object{{"lm_name", 5}}}), common::ValidationError);
}

TEST(BaseAgentConstruction, RecordsAreSharedAndFilledInPlace) {
  const auto tools = tools_named({"search"});
  const auto empty_tools = std::make_shared<AgentConfig>();
  empty_tools->tools = ToolList{};
  const TestAgent agent("a", "i", {.tools = tools, .config = empty_tools});
  EXPECT_EQ(agent.config, empty_tools);
  EXPECT_EQ(*empty_tools->tools, tools);

  const auto own_tools = std::make_shared<AgentConfig>();
  own_tools->tools = tools_named({"own"});
  const TestAgent keeps("a", "i", {.tools = tools, .config = own_tools});
  EXPECT_EQ((*own_tools->tools)[0]->name, "own");
  EXPECT_EQ(keeps.tools, tools);

  // Tools only inside the record: the agent's own list stays empty.
  const TestAgent inside("a", "i", {.config = own_tools});
  EXPECT_TRUE(inside.tools.empty());

  // A Langflow record stays a Langflow record.
  const auto langflow = std::make_shared<LangflowAgentConfig>("flow-1");
  const TestAgent flow("a", "i", {.config = langflow});
  EXPECT_EQ(flow.config, langflow);
}

TEST(BaseAgentConstruction, ConfigurationOfAnotherKindIsATypeError) {
  try {
    TestAgent("a", "i", {.config = ConfigArg(json::value(json::array{1, 2}))});
    FAIL() << "no error";
  } catch (const common::TypeError& error) {
    EXPECT_STREQ(error.what(), "Config must be BaseAgentConfig, dict, or None, got <class 'list'>");
  }
  EXPECT_EQ(TestAgent::process_config(ConfigArg(json::value(nullptr))), nullptr);
}

TEST(AddMcpServer, ValidatesEveryServerBeforeAddingAny) {
  TestAgent agent("a", "i");
  agent.add_mcp_server({{"weather", json::object{{"url", "http://localhost:8000/sse"}, {"transport", "sse"}}}});

  const struct {
    McpConfig config;
    std::string error;
  } refused[] = {
      {{}, "MCP configuration must not be empty or None"},
      {{{"fresh", json::object{}}}, "Configuration for server 'fresh' must not be empty"},
      {{{"fresh", "stdio"}}, "Configuration for server 'fresh' must be a dictionary"},
      {{{"fresh", json::array{"x"}}}, "Configuration for server 'fresh' must be a dictionary"},
      {{{"ok", json::object{{"command", "x"}}}, {"bad", json::object{}}},
       "Configuration for server 'bad' must not be empty"},
      {{{"weather", json::object{{"command", "x"}}}, {"other", json::object{{"command", "y"}}}},
       "Server 'weather' already exists in MCP configuration"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.error);
    try {
      agent.add_mcp_server(c.config);
      ADD_FAILURE() << "no error";
    } catch (const common::Error& error) {
      EXPECT_EQ(error.what(), c.error);
      const bool key_error = dynamic_cast<const common::KeyError*>(&error) != nullptr;
      EXPECT_EQ(key_error, c.error.starts_with("Server"));
    }
    EXPECT_EQ(agent.mcp_config.size(), 1u);
  }

  // Unknown settings keys are accepted; names differing in case are distinct.
  agent.add_mcp_server({{"Weather", json::object{{"anything", true}}}, {"files", json::object{{"command", "fs"}}}});
  EXPECT_EQ(agent.mcp_config.size(), 3u);
  EXPECT_EQ(agent.mcp_config.begin()->key(), "weather");
}

}  // namespace
}  // namespace tarn_agents
