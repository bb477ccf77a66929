// The agent node: invoker and chat-model paths, usage, the instruction with
// the stored-output block.

#include <gtest/gtest.h>

#include "langgraph_react_agent_fakes.hpp"

#include "tarn_agents/agent/react/detail/tool_output_instruction.hpp"

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;
namespace tarn_core = tarn_agents::tarn_core;
namespace tarn_inference = tarn_agents::tarn_inference;

namespace tarn_agents {
namespace {

using namespace testing;
using tarn_inference::Message;

std::shared_ptr<chat::StructuredTool> noop_tool(std::string name) {
  return make_tool(std::move(name), [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
    co_return "ok";
  });
}

graph::State conversation(chat::Messages messages, std::shared_ptr<ToolOutputManager> manager = nullptr) {
  graph::State state;
  state.set("messages", std::move(messages));
  if (manager) state.set("tool_output_manager", manager);
  return state;
}

graph::State visit(LangGraphReactAgent& agent, const graph::State& state, chat::RunConfig config = {}) {
  return aio::run_blocking([&] { return agent.agent_node()(state, config); });
}

TEST(LangGraphReactAgentNodeTest, InvokerPathConvertsAndCountsUsage) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("sunny", 10, 5)});
  LangGraphReactAgent agent("weather", "Be brief.", {.model = invoker, .tools = ToolList{noop_tool("forecast")}});
  graph::State update = visit(agent, conversation({chat::make_system_message("Be brief."),
                                                   chat::make_human_message("weather?")}));

  ASSERT_EQ(invoker->sent.size(), 1u);
  EXPECT_EQ(invoker->sent[0], (std::vector<Message>{Message::system("Be brief."), Message::user("weather?")}));
  EXPECT_EQ(invoker->tools_offered[0], (std::vector<std::string>{"forecast"}));

  EXPECT_EQ(update.keys(), (std::vector<std::string>{"messages", "total_usage"}));
  const auto& answer = update.get<chat::Messages>("messages").at(0);
  EXPECT_EQ(answer->content, json::value("sunny"));
  EXPECT_EQ(answer->response_metadata, (json::object{{"finish_reason", "stop"}}));
  EXPECT_EQ(update.get<json::value>("total_usage"),
            json::value(json::object{{"input_tokens", 10}, {"output_tokens", 5}, {"total_tokens", 15}}));
}

// Agents sharing one invoker each offer their own tools with the call; the
// invoker's own tools stay as they were set, and are what an agent without
// tools offers.
TEST(LangGraphReactAgentNodeTest, AgentsSharingAnInvokerEachOfferTheirOwnTools) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("ok")});
  invoker->set_tools(chat::Tools{noop_tool("preset")});
  LangGraphReactAgent weather("weather", "i", {.model = invoker, .tools = ToolList{noop_tool("forecast")}});
  LangGraphReactAgent search("search", "i", {.model = invoker, .tools = ToolList{noop_tool("lookup")}});
  LangGraphReactAgent plain("plain", "i", {.model = invoker});
  const graph::State state = conversation({chat::make_human_message("q")});
  visit(weather, state);
  visit(search, state);
  visit(plain, state);
  visit(weather, state);

  EXPECT_EQ(invoker->tools_offered, (std::vector<std::vector<std::string>>{
                                        {"forecast"}, {"lookup"}, {"preset"}, {"forecast"}}));
  ASSERT_EQ(invoker->tool_definitions().size(), 1u);
  EXPECT_EQ(invoker->tool_definitions()[0].name, "preset");
}

TEST(LangGraphReactAgentNodeTest, PlainTextAnswerHasNoUsage) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("hi")});
  LangGraphReactAgent agent("a", "", {.model = invoker});
  graph::State update = visit(agent, conversation({chat::make_human_message("hello")}));
  EXPECT_EQ(update.keys(), (std::vector<std::string>{"messages"}));
  // An empty instruction sends no system message.
  EXPECT_EQ(invoker->sent[0], (std::vector<Message>{Message::user("hello")}));
}

TEST(LangGraphReactAgentNodeTest, InvokerUsesTheStateEmitterFirst) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("x")});
  auto own = std::make_shared<tarn_core::EventEmitter>();
  auto from_state = std::make_shared<tarn_core::EventEmitter>();
  LangGraphReactAgent agent("a", "i", {.model = invoker, .event_emitter = own});
  graph::State state = conversation({chat::make_human_message("q")});
  visit(agent, state);
  state.set("event_emitter", from_state);
  visit(agent, state);
  EXPECT_EQ(invoker->emitters, (std::vector<std::shared_ptr<tarn_core::EventEmitter>>{own, from_state}));
}

TEST(LangGraphReactAgentNodeTest, ChatModelPathSendsTheInstructionInFront) {
  auto model = std::make_shared<ScriptedChatModel>(std::vector{chat::make_ai_message("from model")});
  LangGraphReactAgent agent("a", "Be brief.", {.model = model, .tools = ToolList{noop_tool("search")}});
  auto system = chat::make_system_message("Be brief.");
  auto human = chat::make_human_message("q");
  graph::State update = visit(agent, conversation({system, human}));
  const auto& record = *model->record();
  ASSERT_EQ(record.prompts.size(), 3u);
  EXPECT_TRUE(record.prompts[0]->is_system());
  EXPECT_EQ(record.prompts[0]->content, json::value("Be brief."));
  EXPECT_EQ(record.prompts[1], system);
  EXPECT_EQ(record.prompts[2], human);
  EXPECT_EQ(record.bound.at(0), (std::vector<std::string>{"search"}));
  EXPECT_EQ(update.get<chat::Messages>("messages").at(0)->content, json::value("from model"));
  EXPECT_EQ(update.keys(), (std::vector<std::string>{"messages"}));
}

TEST(LangGraphReactAgentNodeTest, ChatModelWithoutToolsIsNotBound) {
  auto model = std::make_shared<ScriptedChatModel>(std::vector{chat::make_ai_message("x")});
  LangGraphReactAgent agent("a", "", {.model = model});
  visit(agent, conversation({chat::make_human_message("q")}));
  EXPECT_TRUE(model->record()->bound.at(0).empty());
  EXPECT_EQ(model->record()->prompts.at(0)->content, json::value(""));
}

TEST(LangGraphReactAgentNodeTest, NoModelFailsAtTheVisit) {
  LangGraphReactAgent agent("lonely", "i", {});
  try {
    visit(agent, conversation({chat::make_human_message("q")}));
    ADD_FAILURE() << "no error";
  } catch (const common::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Agent 'lonely': No valid LMInvoker or LangChain model configured for ReAct agent node.");
  }
  EXPECT_THROW(visit(agent, graph::State()), common::KeyError);
}

// The instruction as the model sees it with one stored output.
const char* const EXPECTED_INSTRUCTION =
    "\n"
    "        Be useful.\n"
    "\n"
    "        <TOOL_OUTPUT_REFERENCES>\n"
    "\n"
    "        # Goal\n"
    "        - Use the most relevant stored tool output via \"$tool_output.<call_id>\" to avoid copying large data.\n"
    "\n"
    "        # Usage\n"
    "        - Syntax: \"$tool_output.<call_id>\" in any tool argument; returns the full stored output.\n"
    "        - IDs: Use only those listed below; do not invent or modify.\n"
    "        - Selection: Pick the most relevant (usually most recent).\n"
    "        - Don\xE2\x80\x99ts: Don\xE2\x80\x99t paste raw output or expand references.\n"
    "        - Errors: Invalid/missing IDs fail\xE2\x80\x94" "ask for the correct call_id or run the prerequisite tool.\n"
    "\n"
    "        # Example\n"
    "        - tool_name.run(tool_argument=\"$tool_output.abc123\")\n"
    "\n"
    "        # User Output Schema\n"
    "        - \"reference\": \"$tool_output.<call_id>\", \"tool\": \"<tool_name>\", \"agent\": \"<agent_name>\", "
    "\"data_preview\": \"<truncated preview>\"\n"
    "\n"
    "        Available Outputs\n"
    "        [\n"
    "  {\n"
    "    \"reference\": \"$tool_output.call_1\",\n"
    "    \"tool\": \"search\",\n"
    "    \"agent\": \"writer\",\n"
    "    \"data_preview\": \"found it\"\n"
    "  }\n"
    "]\n"
    "        </TOOL_OUTPUT_REFERENCES>\n";

TEST(LangGraphReactAgentNodeTest, InstructionListsStoredOutputsByteForByte) {
  auto manager = std::make_shared<ToolOutputManager>();
  manager->store_output({.call_id = "call_1", .tool_name = "search", .data = "found it", .thread_id = "t1",
                         .agent_name = "writer"});
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("ok")});
  LangGraphReactAgent agent("writer", "Be useful.", {.model = invoker, .tool_output_manager = manager});

  graph::State state = conversation({chat::make_human_message("q")}, manager);
  EXPECT_EQ(agent.agent_node().build_tool_output_aware_instruction("Be useful.", state, config_for_thread("t1")),
            EXPECTED_INSTRUCTION);

  // The invoker path sends it as the first, system, message.
  visit(agent, state, config_for_thread("t1"));
  EXPECT_EQ(invoker->sent.at(0).at(0), Message::system(EXPECTED_INSTRUCTION));
}

TEST(LangGraphReactAgentNodeTest, InstructionUnchangedWithoutBothManagersOrOutputs) {
  auto manager = std::make_shared<ToolOutputManager>();
  manager->store_output({.call_id = "c", .tool_name = "search", .data = "d", .thread_id = "t1"});
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("ok")});
  LangGraphReactAgent with_manager("a", "i", {.model = invoker, .tool_output_manager = manager});
  LangGraphReactAgent without_manager("b", "i", {.model = invoker});
  const graph::State state_with = conversation({chat::make_human_message("q")}, manager);
  const graph::State state_without = conversation({chat::make_human_message("q")});
  EXPECT_EQ(with_manager.agent_node().build_tool_output_aware_instruction("i", state_without, config_for_thread("t1")), "i");
  EXPECT_EQ(without_manager.agent_node().build_tool_output_aware_instruction("i", state_with, config_for_thread("t1")), "i");
  EXPECT_EQ(with_manager.agent_node().build_tool_output_aware_instruction("i", state_with, config_for_thread("other")), "i");
  EXPECT_NE(with_manager.agent_node().build_tool_output_aware_instruction("i", state_with, config_for_thread("t1")), "i");
}

TEST(LangGraphReactAgentNodeTest, DedentRemovesOnlyASharedMargin) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"\n    a\n      b\n    ", "\na\n  b\n"},
      {"  a\nb\n   \t\n", "  a\nb\n\n"},
      {"\t x\n\t y", "x\ny"},
      {"\t x\n  y", "\t x\n  y"},
  };
  for (const auto& c : cases) EXPECT_EQ(dedent(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tarn_agents
