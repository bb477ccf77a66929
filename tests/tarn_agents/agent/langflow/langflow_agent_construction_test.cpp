// Building a Langflow agent: how its configuration record is made from the
// arguments, its key, and the registrations it refuses.

#include "langflow_agent_support.hpp"

#include "fakes/openai/scoped_env.hpp"
#include "support/log_capture.hpp"
#include "tarn_agents/clients/langflow/client.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

namespace tarn_agents {
namespace {

using namespace tarn_agents::testing;
using testing::LogCapture;
using testing::LogLine;

TEST(LangflowAgentConfig, ArgumentsWinOverTheConfiguration) {
  // The agent's record comes from its arguments.
  auto record_of = [](std::string flow_id, LangflowAgentOptions options) {
    return LangflowAgent("helper", "You help.", std::move(flow_id), std::move(options)).langflow_config;
  };
  // A map: copied, the flow id argument always wins, the others when non-empty.
  json::object mapping{{"flow_id", "from-map"}, {"base_url", "http://map:1"}, {"api_key", "map-key"}, {"team", "blue"}};
  auto from_map = record_of("argument-flow", {.api_key = "arg-key", .config = mapping});
  EXPECT_EQ(from_map->flow_id, "argument-flow");
  EXPECT_EQ(from_map->base_url, "http://map:1");
  EXPECT_EQ(from_map->api_key, "arg-key");
  EXPECT_EQ(from_map->extra.at("team"), "blue");
  EXPECT_EQ(mapping.at("flow_id"), "from-map");  // the caller's map is unchanged

  // A record: updated in place by the non-empty arguments, and shared.
  auto record = std::make_shared<LangflowAgentConfig>("record-flow");
  record->api_key = "record-key";
  auto updated = record_of("", {.base_url = "http://arg:2", .config = record});
  EXPECT_EQ(updated, record);
  EXPECT_EQ(record->flow_id, "record-flow");
  EXPECT_EQ(record->base_url, "http://arg:2");
  EXPECT_EQ(record->api_key, "record-key");

  // Another kind of configuration is ignored.
  auto other = std::make_shared<AgentConfig>();
  auto fresh = record_of("f", {.api_key = "k", .config = other});
  EXPECT_EQ(fresh->flow_id, "f");
  EXPECT_FALSE(fresh->base_url);
  EXPECT_EQ(fresh->api_key, "k");
  EXPECT_FALSE(fresh->httpx_client_options);

  // The values of a map are validated when the record is built.
  EXPECT_THROW(record_of("f", {.config = json::object{{"httpx_client_options", "slow"}}}), common::ValidationError);
}

TEST(LangflowAgentConstruction, KeepsItsRecordAndBuildsItsClient) {
  auto record = std::make_shared<LangflowAgentConfig>("record-flow");
  record->base_url = "http://127.0.0.1:7860/";
  LangflowAgent agent("helper", "You help.", "", {.api_key = "lf-key", .config = record});
  EXPECT_EQ(agent.langflow_config, record);
  EXPECT_EQ(agent.config, std::static_pointer_cast<BaseAgentConfig>(record));
  EXPECT_EQ(record->api_key, "lf-key");
  EXPECT_EQ(agent.flow_id, "record-flow");
  EXPECT_EQ(agent.api_client->base_url, "http://127.0.0.1:7860");
  EXPECT_EQ(agent.description, "You help.");
  EXPECT_EQ(agent.lm_invoker, nullptr);
  EXPECT_TRUE(agent.tools.empty());
}

TEST(LangflowAgentConstruction, FailsWithoutAKeyAndLogsNothing) {
  fake_openai::ScopedEnv no_key("LANGFLOW_API_KEY", std::nullopt);
  LogCapture agent_log("tarn_agents.agent.langflow_agent");
  try {
    LangflowAgent agent("helper", "You help.", "flow");
    ADD_FAILURE() << "built without a key";
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.what(), "LANGFLOW_API_KEY not found. Please provide via config or environment variable.");
  }
  EXPECT_TRUE(agent_log.records().empty());
  fake_openai::ScopedEnv key("LANGFLOW_API_KEY", "env-key");
  LangflowAgent agent("helper", "You help.", "flow");
  EXPECT_EQ(agent.api_client->api_key, "env-key");
  ASSERT_EQ(agent_log.records().size(), 1u);
  EXPECT_EQ(agent_log.records()[0], (LogLine{"INFO", "Initialized LangflowAgent 'helper' for flow flow"}));
}

TEST(LangflowAgentConstruction, RefusesRemoteAgentsAndMcpServers) {
  auto agent = agent_on("http://127.0.0.1:1");
  LogCapture log("tarn_agents.agent.langflow_agent");
  try {
    agent->register_a2a_agents({});
    ADD_FAILURE();
  } catch (const common::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Langflow agents don't support A2A agent registration");
  }
  try {
    agent->add_mcp_server(json::object{{"weather", json::object{{"command", "x"}}}});
    ADD_FAILURE();
  } catch (const common::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Langflow agents don't support MCP servers");
  }
  EXPECT_TRUE(agent->mcp_config.empty());
  EXPECT_EQ(log.records(),
            (std::vector<LogLine>{
                {"WARNING", "Agent 'helper': A2A agent registration not supported for Langflow agents"},
                {"WARNING", "Agent 'helper': MCP server configuration not supported for Langflow agents"}}));
}

}  // namespace
}  // namespace tarn_agents
