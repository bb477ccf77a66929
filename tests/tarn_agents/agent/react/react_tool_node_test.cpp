// The ReAct tool node over tools of the test's own: calls run concurrently
// and fold in the order they finish, each on a child of the node's context;
// what a batch writes.

#include <gtest/gtest.h>

#include "langgraph_react_agent_fakes.hpp"

#include "tarn_agents/agent/react/react_tool_node.hpp"

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"

namespace tarn_agents {
namespace {

using namespace testing;

// A tool that waits as many milliseconds as its "wait" argument (not at all
// when negative), then reports its name as the result, an artifact,
// metadata and one token of usage.
chat::ToolPtr reporting_tool(const std::string& name) {
  return make_tool(name, [name](json::object args, const chat::RunConfig& config) -> aio::awaitable<chat::ToolOutput> {
    EXPECT_NE(config.context, nullptr);
    const auto wait = std::chrono::milliseconds(args.at("wait").to_number<int>());
    if (wait.count() >= 0) co_await aio::sleep(wait);
    co_return chat::Command{{{"result", name},
                             {"artifacts", json::array{json::object{{"name", name}}}},
                             {"metadata", json::object{{"last", name}, {"previous_step_ids", json::array{"x"}}}},
                             {"usage_metadata", json::object{{"input_tokens", 1}, {"output_tokens", 0}, {"total_tokens", 1}}}}};
  });
}

std::shared_ptr<LangGraphReactAgent> node_agent(ToolList tools) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("done")});
  return std::make_shared<LangGraphReactAgent>("node", "i",
                                               LangGraphReactAgentOptions{.model = invoker, .tools = std::move(tools)});
}

graph::State ask_for(std::vector<std::pair<std::string, int>> calls) {
  chat::AIMessageFields fields;
  for (const auto& [name, wait] : calls) fields.tool_calls.push_back({name + "-id", name, json::object{{"wait", wait}}});
  return graph::State{{"messages", chat::Messages{chat::make_ai_message(std::move(fields))}},
                      {"artifacts", json::array{json::object{{"name", "earlier"}}}},
                      {"metadata", json::object{{"request", "kept"}, {"last", "none"}}}};
}

std::vector<std::string> texts(const chat::Messages& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) out.push_back(message->text());
  return out;
}

graph::State visit_tool_node(const LangGraphReactAgent& agent, const graph::State& state, const chat::RunConfig& config) {
  return aio::run_blocking([&] { return agent.tool_node()(state, config); });
}

TEST(ReactToolNode, CallsFoldInTheOrderTheyFinish) {
  auto agent = node_agent({reporting_tool("slow"), reporting_tool("fast")});
  chat::RunConfig config;
  config.context = std::make_shared<aio::Context>();
  graph::State update = visit_tool_node(*agent, ask_for({{"slow", 60}, {"fast", 1}}), config);

  EXPECT_EQ(texts(update.get<chat::Messages>("messages")), (std::vector<std::string>{"fast", "slow"}));
  EXPECT_EQ(update.get<json::value>("artifacts"),
            json::value(json::array{json::object{{"name", "earlier"}}, json::object{{"name", "fast"}},
                                    json::object{{"name", "slow"}}}));
  // The batch's metadata over the state's; step ids never go into the state.
  EXPECT_EQ(update.get<json::value>("metadata"), json::value(json::object{{"request", "kept"}, {"last", "slow"}}));
  EXPECT_EQ(update.get<json::value>("total_usage").as_object().at("total_tokens"), 2);
}

// Calls that finish at once fold in the order the model asked for them,
// whichever of them runs in the node itself.
TEST(ReactToolNode, CallsThatFinishAtOnceFoldInTheOrderAsked) {
  auto agent = node_agent({reporting_tool("a"), reporting_tool("b"), reporting_tool("c")});
  chat::RunConfig config;
  config.context = std::make_shared<aio::Context>();
  graph::State update = visit_tool_node(*agent, ask_for({{"a", -1}, {"b", -1}, {"c", -1}}), config);
  EXPECT_EQ(texts(update.get<chat::Messages>("messages")), (std::vector<std::string>{"a", "b", "c"}));

  update = visit_tool_node(*agent, ask_for({{"a", -1}, {"b", 1}, {"c", 30}}), config);
  EXPECT_EQ(texts(update.get<chat::Messages>("messages")), (std::vector<std::string>{"a", "b", "c"}));
}

// A lone call runs in the node itself, yet as a task would: on a child of
// the node's context, whose values it sees and whose changes stay its own.
TEST(ReactToolNode, ALoneCallSeesAChildOfTheNodesContext) {
  static const aio::ContextVar<std::string> MODE("react_tool_node_test_mode", "none");
  auto node_context = std::make_shared<aio::Context>();
  MODE.set(*node_context, "node");
  auto seen = std::make_shared<std::string>();
  auto lone = make_tool("lone", [node_context, seen](json::object, const chat::RunConfig& config)
                                    -> aio::awaitable<chat::ToolOutput> {
    EXPECT_NE(config.context, node_context);
    *seen = MODE.get(*config.context);
    MODE.set(*config.context, "call");
    co_return chat::Command{{{"result", "lone"}, {"metadata", json::object{{"last", "lone"}}}}};
  });
  auto agent = node_agent({lone});
  chat::RunConfig config;
  config.context = node_context;
  graph::State update = visit_tool_node(*agent, ask_for({{"lone", 1}}), config);

  EXPECT_EQ(*seen, "node");
  EXPECT_EQ(MODE.get(*node_context), "node");
  EXPECT_EQ(texts(update.get<chat::Messages>("messages")), (std::vector<std::string>{"lone"}));
  EXPECT_EQ(update.get<json::value>("metadata"), json::value(json::object{{"request", "kept"}, {"last", "lone"}}));
}

TEST(ReactToolNode, NothingToRunGivesAnEmptyUpdate) {
  chat::RunConfig config;
  config.context = std::make_shared<aio::Context>();
  auto without_tools = node_agent({});
  EXPECT_TRUE(visit_tool_node(*without_tools, ask_for({{"slow", 1}}), config).empty());

  auto with_tools = node_agent({reporting_tool("slow")});
  const graph::State answered{{"messages", chat::Messages{chat::make_ai_message(json::value("done"))}}};
  EXPECT_TRUE(visit_tool_node(*with_tools, answered, config).empty());
  EXPECT_TRUE(visit_tool_node(*with_tools, graph::State(), config).empty());
}

TEST(ReactToolNode, TheUsageOfNoCallIsNone) {
  EXPECT_FALSE(ReactToolNode::total_usage({}));
  graph::State update = ReactToolNode::build_state_update({}, {}, {}, json::object{{"previous_step_ids", 1}}, {}, nullptr);
  EXPECT_FALSE(update.contains("metadata"));
  EXPECT_FALSE(update.contains("references"));
  EXPECT_FALSE(update.contains("total_usage"));
}

}  // namespace
}  // namespace tarn_agents
