// The reusable ReAct tool node over a call runner of the test's own: calls
// run concurrently and fold in the order they finish; what a batch writes.

#include "tarn_agents/agent/react/react_tool_node.hpp"

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/chat/base_tool.hpp"

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace graph = tarn_agents::graph;

namespace tarn_agents {
namespace {

namespace json = boost::json;

class Echo : public chat::BaseTool {
 public:
  explicit Echo(std::string name) : BaseTool(std::move(name), "Echoes.") {}
  aio::awaitable<chat::ToolOutput> arun(json::object, const chat::RunConfig&) override {
    co_return chat::ToolOutput("ok");
  }
};

// The node's tools: the same list at every step.
ReactToolNode::CurrentTools tools_of(ToolList tools) {
  return [shared = std::make_shared<const ToolList>(std::move(tools))] { return shared; };
}

// A call waits as many milliseconds as its "wait" argument (not at all when
// negative), then reports its name as a message, an artifact, metadata and
// one token of usage.
aio::awaitable<ToolCallResult> run_call(const ReactToolNode::ToolMap& tools, const chat::ToolCall& call,
                                        chat::RunConfig config, const graph::State&,
                                        const json::array& held_artifacts) {
  EXPECT_TRUE(tools.contains(call.name));
  EXPECT_EQ(held_artifacts.size(), 1u);
  EXPECT_NE(config.context, nullptr);
  const auto wait = std::chrono::milliseconds(call.args.at("wait").to_number<int>());
  if (wait.count() >= 0) co_await aio::sleep(wait);
  ToolCallResult result;
  result.messages.push_back(chat::make_ai_message(json::value(call.name)));
  result.artifacts.push_back(json::object{{"name", call.name}});
  result.metadata_delta = json::object{{"last", call.name}, {"previous_step_ids", json::array{"x"}}};
  result.step_usage = json::object{{"input_tokens", 1}, {"output_tokens", 0}, {"total_tokens", 1}};
  co_return result;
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

TEST(ReactToolNode, CallsFoldInTheOrderTheyFinish) {
  ReactToolNode node(tools_of(ToolList{std::make_shared<Echo>("slow"), std::make_shared<Echo>("fast")}),
                     run_call);
  chat::RunConfig config;
  config.context = std::make_shared<aio::Context>();
  const graph::State state = ask_for({{"slow", 60}, {"fast", 1}});
  graph::State update = aio::run_blocking([&] { return node(state, config); });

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
  ReactToolNode node(tools_of(ToolList{std::make_shared<Echo>("a"), std::make_shared<Echo>("b"),
                                       std::make_shared<Echo>("c")}),
                     run_call);
  chat::RunConfig config;
  config.context = std::make_shared<aio::Context>();
  const graph::State state = ask_for({{"a", -1}, {"b", -1}, {"c", -1}});
  graph::State update = aio::run_blocking([&] { return node(state, config); });
  EXPECT_EQ(texts(update.get<chat::Messages>("messages")), (std::vector<std::string>{"a", "b", "c"}));

  const graph::State last_waits = ask_for({{"a", -1}, {"b", 1}, {"c", 30}});
  update = aio::run_blocking([&] { return node(last_waits, config); });
  EXPECT_EQ(texts(update.get<chat::Messages>("messages")), (std::vector<std::string>{"a", "b", "c"}));
}

// A lone call runs in the node itself, yet as a task would: on a child of
// the node's context, whose values it sees and whose changes stay its own.
TEST(ReactToolNode, ALoneCallSeesAChildOfTheNodesContext) {
  static const aio::ContextVar<std::string> MODE("react_tool_node_test_mode", "none");
  auto node_context = std::make_shared<aio::Context>();
  MODE.set(*node_context, "node");
  std::string seen;
  auto one_call = [&](const ReactToolNode::ToolMap& tools, const chat::ToolCall& call, chat::RunConfig&& config,
                      const graph::State& state, const json::array& artifacts) -> aio::awaitable<ToolCallResult> {
    EXPECT_NE(config.context, node_context);
    seen = MODE.get(*config.context);
    MODE.set(*config.context, "call");
    return run_call(tools, call, std::move(config), state, artifacts);
  };
  ReactToolNode node(tools_of(ToolList{std::make_shared<Echo>("slow")}), one_call);
  chat::RunConfig config;
  config.context = node_context;
  const graph::State state = ask_for({{"slow", 1}});
  graph::State update = aio::run_blocking([&] { return node(state, config); });

  EXPECT_EQ(seen, "node");
  EXPECT_EQ(MODE.get(*node_context), "node");
  EXPECT_EQ(texts(update.get<chat::Messages>("messages")), (std::vector<std::string>{"slow"}));
  EXPECT_EQ(update.get<json::value>("metadata"), json::value(json::object{{"request", "kept"}, {"last", "slow"}}));
}

TEST(ReactToolNode, NothingToRunGivesAnEmptyUpdate) {
  chat::RunConfig config;
  config.context = std::make_shared<aio::Context>();
  ReactToolNode without_tools(tools_of(ToolList{}), run_call);
  const graph::State asks = ask_for({{"slow", 1}});
  EXPECT_TRUE(aio::run_blocking([&] { return without_tools(asks, config); }).empty());

  ReactToolNode with_tools(tools_of(ToolList{std::make_shared<Echo>("slow")}), run_call);
  const graph::State answered{{"messages", chat::Messages{chat::make_ai_message(json::value("done"))}}};
  EXPECT_TRUE(aio::run_blocking([&] { return with_tools(answered, config); }).empty());
  const graph::State nothing;
  EXPECT_TRUE(aio::run_blocking([&] { return with_tools(nothing, config); }).empty());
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
