// Discovery of remote agents' cards, the card description text, and the
// base agent's sends, against the official JS SDK server.

#include "tarn_agents/agent/base_agent_a2a.hpp"

#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "interop/node_peer.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace tarn_agents {
namespace {

namespace json = boost::json;

constexpr const char* BASE_AGENT_LOGGER = "tarn_agents.agent.base_agent";

TEST(BaseAgentDiscovery, NoAddressesSendsNothing) {
  testing::LogCapture log(BASE_AGENT_LOGGER);
  EXPECT_TRUE(base_agent_a2a::discover_agents(std::nullopt).empty());
  A2AClientConfig empty;
  empty.discovery_urls = std::vector<std::string>{};
  EXPECT_TRUE(base_agent_a2a::discover_agents(empty).empty());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEBUG No discovery URLs configured",
                                                   "DEBUG No discovery URLs configured"}));
}

TEST(BaseAgentDiscovery, FailingAddressesAreLoggedAndSkipped) {
  interop::NodePeer peer("a2a_peer_server.mjs");
  const std::string base = peer.base_url();
  A2AClientConfig config;
  config.discovery_urls = std::vector<std::string>{"http://127.0.0.1:1", base + "/broken/", base + "//",
                                                   base + "/none"};
  testing::LogCapture log(BASE_AGENT_LOGGER);
  auto cards = base_agent_a2a::discover_agents(config);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].name, "Scripted Agent");

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("ERROR Unexpected error discovering agents from http://127.0.0.1:1: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("ERROR Error parsing agent card from " + base + "/broken/.well-known/agent.json: ", 0), 0u)
      << lines[1];
  EXPECT_EQ(lines[2], "INFO Successfully discovered agent 'Scripted Agent' at " + base + "//");
  EXPECT_EQ(lines[3].rfind("ERROR Unexpected error discovering agents from " + base + "/none: ", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find("404"), std::string::npos);
  EXPECT_EQ(lines[4], "INFO Discovered agents (1 Agents): \n1. Scripted Agent");
}

TEST(BaseAgentDiscovery, AllFailingStillLogsTheSummary) {
  A2AClientConfig config;
  config.discovery_urls = std::vector<std::string>{"http://127.0.0.1:1/"};
  testing::LogCapture log(BASE_AGENT_LOGGER);
  EXPECT_TRUE(base_agent_a2a::discover_agents(config).empty());
  EXPECT_EQ(log.lines().back(), "INFO Discovered agents (0 Agents): \n");
}

a2a::AgentCard card_with(std::string description, std::vector<a2a::AgentSkill> skills) {
  a2a::AgentCard card;
  card.name = "n";
  card.description = std::move(description);
  card.skills = std::move(skills);
  return card;
}

TEST(BaseAgentDescription, ListsSkillsWithTagsAndExamples) {
  a2a::AgentSkill plain{"s1", "N", "S", {}, std::nullopt, std::nullopt, std::nullopt, {}};
  a2a::AgentSkill tagged{"s2", "Chart", "Draws", {"A", "B"}, std::vector<std::string>{"pie", "bar"},
                         std::nullopt, std::nullopt, {}};
  EXPECT_EQ(base_agent_a2a::format_agent_description(card_with("D", {})), "D");
  EXPECT_EQ(base_agent_a2a::format_agent_description(card_with("D", {plain})), "D\n\nSkills:\n\u2022 N: S");
  EXPECT_EQ(base_agent_a2a::format_agent_description(card_with("", {plain, tagged})),
            "\n\nSkills:\n\u2022 N: S\n\u2022 Chart: Draws (Tags: A, B)\n  Examples:\n    - pie\n    - bar");
}

TEST(BaseAgentSend, ForwardsToTheConnector) {
  interop::NodePeer peer("a2a_peer_server.mjs");
  const a2a::AgentCard card =
      aio::run_blocking([&] { return a2a::fetch_agent_card(net::Client(), peer.base_url()); });
  json::object reply = base_agent_a2a::send_to_agent("me", card, std::string("echo"), json::object{{"unused", 1}});
  EXPECT_EQ(reply.at("content"), "echo");
  json::object inside = aio::run_blocking([&]() -> aio::awaitable<json::object> {
    co_return base_agent_a2a::send_to_agent("me", card, std::string("echo"));
  });
  EXPECT_EQ(inside.at("content"), "echo");
  json::object awaited = aio::run_blocking([&] { return base_agent_a2a::asend_to_agent(card, std::string("echo")); });
  EXPECT_EQ(awaited.at("status"), "success");
}

}  // namespace
}  // namespace tarn_agents
