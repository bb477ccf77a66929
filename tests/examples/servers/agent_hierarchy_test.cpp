#include "examples/servers/agent_hierarchy.hpp"

#include "tarn_agents/platform/chat/chat_openai.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
using namespace tarn_agents::examples::agent_hierarchy;

chat::ChatModelPtr model() {
  chat::ChatOpenAIOptions options;
  options.api_key = "sk-test";
  options.base_url = "http://127.0.0.1:9/v1";  // never called
  return chat::ChatOpenAI::create(options);
}

std::vector<std::string> tool_names(const tarn_agents::LangGraphAgent& agent) {
  std::vector<std::string> names;
  for (const auto& tool : agent.current_resolved_tools()) names.push_back(tool->name);
  return names;
}

TEST(AgentHierarchy, EachLevelDelegatesToTheOneBelowInItsFixedOrder) {
  const auto llm = model();
  const auto workers = create_worker_agents(llm);
  ASSERT_EQ(workers.size(), 4u);
  EXPECT_EQ(workers[0]->name, "WebSearchWorker");
  EXPECT_EQ(tool_names(*workers[0]), std::vector<std::string>{});
  EXPECT_EQ(tool_names(*workers[1]), std::vector<std::string>{"table_generator"});
  EXPECT_EQ(tool_names(*workers[2]), std::vector<std::string>{});
  EXPECT_EQ(tool_names(*workers[3]), std::vector<std::string>{"image_generator"});

  const auto specialists = create_specialist_agents(llm, workers);
  ASSERT_EQ(specialists.size(), 2u);
  EXPECT_EQ(tool_names(*specialists[0]),
            (std::vector<std::string>{"delegate_to_WebSearchWorker", "delegate_to_DataAnalysisWorker"}));
  EXPECT_EQ(tool_names(*specialists[1]),
            (std::vector<std::string>{"delegate_to_WritingWorker", "delegate_to_FormattingWorker"}));

  const auto coordinator = create_coordinator_agent(llm, specialists);
  EXPECT_EQ(coordinator->name, "HierarchicalCoordinator");
  EXPECT_EQ(tool_names(*coordinator),
            (std::vector<std::string>{"delegate_to_ResearchSpecialist", "delegate_to_ContentSpecialist"}));

  // Fresh agents and tools on every call.
  const auto again = create_worker_agents(llm);
  EXPECT_NE(again[1], workers[1]);
  EXPECT_NE(again[1]->current_resolved_tools().front(), workers[1]->current_resolved_tools().front());
}

TEST(AgentHierarchy, ABuilderGivenTheWrongNumberOfAgentsBuildsNothing) {
  const auto llm = model();
  auto workers = create_worker_agents(llm);
  Agents three(workers.begin(), workers.begin() + 3);
  Agents five = workers;
  five.push_back(workers.front());
  EXPECT_THROW(create_specialist_agents(llm, three), common::ValueError);
  EXPECT_THROW(create_specialist_agents(llm, five), common::ValueError);
  EXPECT_THROW(create_coordinator_agent(llm, Agents(workers.begin(), workers.begin() + 1)), common::ValueError);
}

}  // namespace
