// Building agent trees and the chat-tool wrapper.

#include "adk_fixture.hpp"

#include "tarn_agents/platform/adk/langchain_tool.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarn_agents::testing;
namespace common = tarn_agents::common;
namespace chat = tarn_agents::chat;
namespace fs = scripted_invoker;

adk::LlmAgentOptions options(std::string name, std::string model = "gemini-2.0-flash") {
  adk::LlmAgentOptions o;
  o.name = std::move(name);
  o.instruction = "i";
  o.model = std::move(model);
  return o;
}

TEST(LlmAgentTest, RefusesWhatCannotRun) {
  auto nothing = [](json::object, std::shared_ptr<adk::ToolContext>) -> aio::awaitable<json::value> { co_return nullptr; };
  struct Case {
    const char* label;
    adk::LlmAgentOptions options;
    std::string message;
  };
  auto twin_tools = options("a");
  twin_tools.tools = {tool("t", nothing), tool("t", nothing)};
  auto twin_agents = options("a");
  twin_agents.sub_agents = {adk::LlmAgent::make(options("b")), adk::LlmAgent::make(options("b"))};
  std::vector<Case> cases{
      {"unknown model", options("a", "gpt-nothing"), "Model gpt-nothing not found."},
      {"empty model", options("a", ""), "Agent 'a' has no model."},
      {"name with a dash", options("my-agent"),
       "Invalid agent name: 'my-agent'. Agent name must be an identifier (letters, digits and underscores)."},
      {"reserved name", options("user"), "Agent name cannot be 'user': it is reserved for the user."},
      {"two tools of one name", twin_tools, "Agent 'a' has two tools named 't'."},
      {"two sub-agents of one name", twin_agents, "Agent 'a' has two sub-agents named 'b'."},
  };
  for (auto& c : cases) {
    try {
      adk::LlmAgent::make(c.options);
      ADD_FAILURE() << c.label;
    } catch (const common::ValueError& e) {
      EXPECT_EQ(e.what(), c.message) << c.label;
    }
  }
}

TEST(LlmAgentTest, TreeKnowsParentsAndAgentBelongsToOneTree) {
  auto sub = adk::LlmAgent::make(options("helper"));
  auto with_sub = options("root");
  with_sub.sub_agents = {sub};
  auto root = adk::LlmAgent::make(with_sub);
  EXPECT_EQ(sub->parent(), root);
  EXPECT_EQ(root->find_agent("helper"), sub);
  EXPECT_EQ(root->find_agent("nobody"), nullptr);
  auto other = options("other");
  other.sub_agents = {sub};
  EXPECT_THROW(adk::LlmAgent::make(other), common::ValueError);
  // A provider/model identifier names any provider the inference layer knows.
  EXPECT_NO_THROW(adk::LlmAgent::make(options("x", "openai/gpt-4o-mini")));
}

TEST(LangchainToolTest, RunsTheChatToolUnderItsOwnName) {
  auto chat_tool = chat::StructuredTool::from_function(
      "ask remote", "Asks a remote agent",
      json::object{{"type", "object"},
                   {"properties", json::object{{"query", json::object{{"type", "string"}}}}},
                   {"required", json::array{"query"}}},
      [](json::object args, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        co_return json::value{{"status", "success"}, {"content", "echo " + std::string(args.at("query").as_string())}};
      });
  auto wrapper = std::make_shared<adk::LangchainTool>(chat_tool);
  wrapper->name = "ask_remote";
  EXPECT_EQ(chat_tool->name, "ask remote");
  EXPECT_EQ(wrapper->declaration().parameters.at("required"), json::array{"query"});

  auto sessions = std::make_shared<adk::InMemorySessionService>();
  fs::ScriptedModel model({fs::call("ask_remote", json::object{{"query", "hi"}}), fs::say("done")});
  auto agent_options = options("root");
  agent_options.tools = {wrapper};
  adk::Runner runner(adk::LlmAgent::make(agent_options), "app", sessions);
  auto events = run(runner, sessions, "ask");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].function_responses().at(0).response.at("content"), "echo hi");
  // Arguments the schema refuses fail the call.
  fs::ScriptedModel bad({fs::call("ask_remote", json::object{{"query", 5}})});
  EXPECT_THROW(run(runner, sessions, "ask", "s2"), common::Error);
}

}  // namespace
