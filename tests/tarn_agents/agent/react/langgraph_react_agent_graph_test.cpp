// The ReAct agent's construction, routing rule, graph input and output, and
// the thread id of a run.

#include <gtest/gtest.h>

#include "langgraph_react_agent_fakes.hpp"

#include "tarn_agents/platform/common/class_name.hpp"
#include "tarn_agents/agent/graph/detail/final_state_output.hpp"
#include "tarn_agents/agent/react/detail/react_log.hpp"

#include "tarn_agents/platform/aio/context.hpp"
#include "support/log_capture.hpp"

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents {
namespace {

using namespace testing;

std::shared_ptr<LangGraphReactAgent> agent_with(ToolList tools, std::shared_ptr<ToolOutputManager> manager = nullptr) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("done")});
  return std::make_shared<LangGraphReactAgent>(
      "graph_agent", "Be useful.",
      LangGraphReactAgentOptions{.model = invoker, .tools = std::move(tools), .tool_output_manager = manager});
}

graph::State with_messages(chat::Messages messages, std::optional<bool> is_last_step = std::nullopt) {
  graph::State state;
  state.set("messages", std::move(messages));
  if (is_last_step) state.set("is_last_step", *is_last_step);
  return state;
}

// Run configurations that set something of the caller's but no thread id.
struct NamedConfig {
  std::string name;
  chat::RunConfig config;
};
std::vector<NamedConfig> configs_without_a_thread() {
  std::vector<NamedConfig> cases(4);
  cases[0].name = "metadata only";
  cases[0].config.metadata["user"] = "u";
  cases[1].name = "a recursion limit only";
  cases[1].config.recursion_limit = 25;
  cases[2].name = "an object only";
  cases[2].config.objects["store"] = 1;
  cases[3].name = "configurable without the thread entry";
  cases[3].config.configurable["session"] = "s";
  return cases;
}

TEST(LangGraphReactAgentGraphTest, RoutingRule) {
  auto agent = agent_with({make_tool("t", [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
    co_return "x";
  })});
  graph::Router route = react_should_continue(graph::END, agent->name);
  auto calls = ai_calls({chat::ToolCall{"c1", "t", {}}, chat::ToolCall{"c2", "t", {}}});
  struct Case {
    std::string name;
    graph::State state;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"two tool calls go to the tools", with_messages({calls}), "tools"},
      {"an answer without calls ends", with_messages({chat::make_ai_message("answer")}), graph::END},
      {"no messages key ends", graph::State(), graph::END},
      {"an empty list ends", with_messages({}, true), graph::END},
      {"the last step ends despite calls", with_messages({calls}, true), graph::END},
      {"a human message ends", with_messages({chat::make_human_message("hi")}), graph::END},
      {"a tool message ends", with_messages({chat::make_tool_message({.content = "r", .tool_call_id = "c1"})}),
       graph::END},
  };
  for (const auto& c : cases) EXPECT_EQ(route(c.state), c.expected) << c.name;
}

TEST(LangGraphReactAgentGraphTest, GraphShapeFollowsTheTools) {
  EXPECT_EQ(agent_with({})->current_graph().node_names(), (std::vector<std::string>{"agent"}));
  auto tool = make_tool("t", [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
    co_return "x";
  });
  EXPECT_EQ(agent_with({tool})->current_graph().node_names(), (std::vector<std::string>{"agent", "tools"}));
}

TEST(LangGraphReactAgentGraphTest, WithoutToolsTheModelAnswersOnceEvenWithCalls) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{call_answer({{"c1", "t", {}}})});
  LangGraphReactAgent agent("single", "Be useful.", {.model = invoker});
  AgentRunResult result = agent.run("hi");
  const auto& state = result.get<graph::State>("full_final_state");
  EXPECT_EQ(state.get<chat::Messages>("messages").size(), 2u);
  EXPECT_EQ(invoker->sent.size(), 1u);
}

TEST(LangGraphReactAgentGraphTest, TextInputWithoutKeywords) {
  auto manager = std::make_shared<ToolOutputManager>();
  auto agent = agent_with({}, manager);
  graph::State input = react_graph_input(json::value("hello"), RunArgs{}, agent->tool_output_manager);
  EXPECT_EQ(input.keys(),
            (std::vector<std::string>{"messages", "event_emitter", "artifacts", "metadata", "tool_output_manager"}));
  const auto& messages = input.get<chat::Messages>("messages");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0]->is_human());
  EXPECT_EQ(messages[0]->content, json::value("hello"));
  EXPECT_TRUE(input.at("event_emitter").is_none());
  EXPECT_EQ(input.get<json::value>("artifacts"), json::value(json::array()));
  EXPECT_EQ(input.get<json::value>("metadata"), json::value(json::object()));
  EXPECT_EQ(input.get<std::shared_ptr<ToolOutputManager>>("tool_output_manager"), manager);

  EXPECT_TRUE(react_graph_input(json::value("x"), RunArgs{}, agent_with({})->tool_output_manager)
                  .at("tool_output_manager")
                  .is_none());
}

TEST(LangGraphReactAgentGraphTest, MapInputWithHistoryMetadataAndEmitter) {
  auto agent = agent_with({});
  auto emitter = std::make_shared<tarn_core::EventEmitter>();
  chat::Messages history{chat::make_human_message("earlier"), chat::make_ai_message("reply")};
  RunArgs args{.metadata = json::value(json::object{{"k", 1}}), .messages = history, .event_emitter = emitter};
  graph::State input = react_graph_input(json::value(json::object{{"query", "now"}}), args, agent->tool_output_manager);
  const auto& messages = input.get<chat::Messages>("messages");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], history[0]);
  EXPECT_EQ(messages[2]->content, json::value("now"));
  EXPECT_EQ(history.size(), 2u);  // the caller's list is not changed
  EXPECT_EQ(input.get<json::value>("metadata"), json::value(json::object{{"k", 1}}));
  EXPECT_EQ(input.get<std::shared_ptr<tarn_core::EventEmitter>>("event_emitter"), emitter);

  RunArgs null_metadata{.metadata = json::value(nullptr), .messages = chat::Messages{}};
  graph::State second = react_graph_input(json::value("q"), null_metadata, agent->tool_output_manager);
  EXPECT_EQ(second.get<json::value>("metadata"), json::value(nullptr));
  EXPECT_EQ(second.get<chat::Messages>("messages").size(), 1u);
}

TEST(LangGraphReactAgentGraphTest, UnsupportedInputs) {
  auto agent = agent_with({});
  struct Case {
    json::value input;
    std::string type;
  };
  const std::vector<Case> cases = {
      {json::object{{"text", "no query"}}, "<class 'dict'>"}, {42, "<class 'int'>"}, {json::array{"q"}, "<class 'list'>"}};
  for (const auto& c : cases) {
    try {
      react_graph_input(c.input, RunArgs{}, agent->tool_output_manager);
      ADD_FAILURE() << "no error for " << c.type;
    } catch (const common::TypeError& e) {
      EXPECT_EQ(std::string(e.what()), "Unsupported input type for LangGraphReactAgent: " + c.type);
    }
  }
}

TEST(LangGraphReactAgentGraphTest, OutputIsTheLastAnswer) {
  auto agent = agent_with({});
  EXPECT_EQ(final_state_output(with_messages({chat::make_ai_message("final")})),
            json::value("final"));
  EXPECT_EQ(final_state_output(with_messages({chat::make_ai_message("")})),
            json::value(""));
}

TEST(LangGraphReactAgentGraphTest, ThreadIdOfAConfiguration) {
  auto agent = agent_with({});
  chat::RunConfig config = config_for_thread("t-1");
  EXPECT_EQ(agent->thread_ids().from_config(&config), "t-1");

  std::string first = agent->thread_ids().from_config(nullptr);
  std::string second = agent->thread_ids().from_config(nullptr);
  EXPECT_EQ(first.size(), 36u);
  EXPECT_NE(first, second);

  chat::RunConfig nothing_set;
  EXPECT_EQ(agent->thread_ids().from_config(&nothing_set).size(), 36u);

  // A configuration with entries is a real one: without the thread entry it
  // is a key error, also when its "configurable" is empty.
  for (const auto& c : configs_without_a_thread())
    EXPECT_THROW(agent->thread_ids().from_config(&c.config), common::KeyError) << c.name;

  chat::RunConfig other;
  other.configurable["session"] = "s";

  LangGraphReactAgent keyed("keyed", "i",
                            {.model = std::make_shared<ScriptedInvoker>(std::vector{text_answer("x")}),
                             .thread_id_key = "conversation"});
  other.configurable["conversation"] = 7;
  EXPECT_EQ(keyed.thread_ids().from_config(&other), "7");
  LangGraphReactAgent unkeyed("unkeyed", "i",
                              {.model = std::make_shared<ScriptedInvoker>(std::vector{text_answer("x")}),
                               .thread_id_key = ""});
  EXPECT_EQ(unkeyed.thread_ids().from_config(&config), "t-1");
}

TEST(LangGraphReactAgentGraphTest, ARunWithoutConfigurationKeepsOneThread) {
  auto agent = agent_with({});
  graph::State state = with_messages({chat::make_human_message("q", std::string("m-1"))});
  testing::LogCapture warnings("tarn_agents.agent.langgraph_react_agent");
  chat::RunConfig none;
  EXPECT_EQ(agent->thread_ids().for_run(none, state), "m-1");
  EXPECT_EQ(agent->thread_ids().for_run(none, state), "m-1");
  EXPECT_EQ(warnings.messages(logkit::WARNING),
            (std::vector<std::string>(2, "Agent 'graph_agent': No config provided, generated new thread_id: m-1")));
  EXPECT_EQ(agent->thread_ids().for_run(config_for_thread("t"), state), "t");

  // Inside a graph run the engine and the tool node add live hooks of their
  // own; with nothing else set the run was started without a configuration.
  chat::RunConfig hooks_only;
  hooks_only.stream_writer = [](std::any) {};
  hooks_only.callbacks = std::make_shared<chat::CallbackSink>();
  hooks_only.context = std::make_shared<aio::Context>();
  EXPECT_EQ(agent->thread_ids().for_run(hooks_only, state), "m-1");

  // Settings of the caller make it a real configuration, which must name the
  // thread.
  for (auto& c : configs_without_a_thread()) {
    c.config.stream_writer = [](std::any) {};
    EXPECT_THROW(agent->thread_ids().for_run(c.config, state), common::KeyError) << c.name;
  }
}

TEST(LangGraphReactAgentGraphTest, AliasClassesKeepTheirNames) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("answer")});
  LangGraphAgent graph_agent("a", "i", {.model = invoker});
  LangChainAgent chain_agent("b", "i", {.model = invoker});
  LangGraphReactAgent react_agent("c", "i", {.model = invoker});
  EXPECT_EQ(common::class_name_of(graph_agent), "LangGraphAgent");
  EXPECT_EQ(common::class_name_of(chain_agent), "LangChainAgent");
  EXPECT_EQ(common::class_name_of(react_agent), "LangGraphReactAgent");
  EXPECT_EQ(graph_agent.run("q").get<json::value>("output"), json::value("answer"));
  EXPECT_EQ(chain_agent.run("q").get<json::value>("output"), json::value("answer"));
}

TEST(LangGraphReactAgentGraphTest, GivenStateSchemaReplacesTheDefault) {
  graph::Schema schema;
  schema.channel("messages", graph::add_messages).channel("note");
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("x")});
  LangGraphReactAgent agent("s", "i", {.model = invoker, .state_schema = schema});
  ASSERT_TRUE(agent.state_schema);
  EXPECT_EQ(agent.state_schema->channels().size(), 2u);
  LangGraphReactAgent plain("p", "i", {.model = invoker});
  ASSERT_TRUE(plain.state_schema);
  std::vector<std::string> names;
  for (const auto& channel : plain.state_schema->channels()) names.push_back(channel.name);
  EXPECT_EQ(names, (std::vector<std::string>{"messages", "is_last_step", "remaining_steps", "event_emitter", "artifacts",
                                             "references", "metadata", "tool_output_manager", "total_usage"}));
}

}  // namespace
}  // namespace tarn_agents
