// The planner on a scripted invoker: the prompt it rebuilds every iteration,
// how answers become actions or the finish, its events, its stopped response
// and its refusals.

#include "executor_fixtures.hpp"

#include "support/log_capture.hpp"
#include "tarn_agents/executor/tarn_multi_action_agent.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace agents = tarn_agents::chat::agents;
namespace common = tarn_agents::common;
namespace tarn_inference = tarn_agents::tarn_inference;
namespace json = boost::json;

namespace tarn_agents {
namespace {

using tarn_inference::Message;
using tarn_inference::MessageRole;
using tarn_inference::ToolCall;
using tarn_inference::ToolResult;
using testing::ScriptedInvoker;

Message entry(MessageRole role, tarn_inference::MessageContent content) {
  Message message;
  message.role = role;
  message.contents.push_back(std::move(content));
  return message;
}

// The planner's decision on the model's next answer, planning from no steps.
agents::AgentDecision plan_once(TARNMultiActionAgent& planner) {
  return aio::run_blocking([&] { return planner.aplan({}, nullptr, {{"input", "q"}}); });
}

TEST(TARNMultiActionAgentTest, ThePromptHoldsEveryStepAsACallAndItsResult) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{testing::answer_text("done")});
  std::vector<Message> memory{entry(MessageRole::USER, json::value("earlier question")),
                              entry(MessageRole::ASSISTANT, json::value("earlier answer"))};
  TARNMultiActionAgent planner("Be brief.", invoker, {}, nullptr, memory);
  const agents::IntermediateSteps steps{
      {{"search", json::object{{"q", "a"}}, ""}, "found a"},
      {{"search", "plain text", ""}, "found b"},
      {{"calc", json::object{}, ""}, json::array{json::object{{"type", "text"}, {"text", "42"}}}},
  };
  const std::vector<Message> expected{
      entry(MessageRole::SYSTEM, json::value("Be brief.")),
      memory[0],
      memory[1],
      entry(MessageRole::USER, json::value("How much?")),
      entry(MessageRole::ASSISTANT, ToolCall{"call_search_0", "search", {{"q", "a"}}}),
      entry(MessageRole::USER, ToolResult{"call_search_0", "found a"}),
      entry(MessageRole::ASSISTANT, ToolCall{"call_search_1", "search", {{"query", "plain text"}}}),
      entry(MessageRole::USER, ToolResult{"call_search_1", "found b"}),
      entry(MessageRole::ASSISTANT, ToolCall{"call_calc_2", "calc", {}}),
      entry(MessageRole::USER, ToolResult{"call_calc_2", steps[2].observation}),
  };
  const json::object inputs{{"input", "How much?"}, {"other", "not read"}};

  // The invoker is sent exactly that prompt.
  const auto decision = aio::run_blocking([&] { return planner.aplan(steps, nullptr, inputs); });
  EXPECT_EQ(std::get<agents::AgentFinish>(decision).return_values.at("output"), "done");
  ASSERT_EQ(invoker->prompts.size(), 1u);
  EXPECT_EQ(invoker->prompts[0], expected);

  // Without "input" and without memory: the system entry and the steps only.
  auto bare_invoker = std::make_shared<ScriptedInvoker>(std::vector{testing::answer_text("done")});
  TARNMultiActionAgent bare("Be brief.", bare_invoker, {}, nullptr, std::vector<Message>{});
  aio::run_blocking([&] { return bare.aplan({steps[0]}, nullptr, {{"query", "ignored"}}); });
  ASSERT_EQ(bare_invoker->prompts.size(), 1u);
  const auto& prompt = bare_invoker->prompts[0];
  ASSERT_EQ(prompt.size(), 3u);
  EXPECT_EQ(prompt[0], expected[0]);
  EXPECT_EQ(prompt[1], expected[4]);
}

TEST(TARNMultiActionAgentTest, AnswersBecomeActionsOrTheFinish) {
  auto [emitter, events] = testing::recording_emitter();
  const auto two_calls =
      testing::answer_calls({{"model_id_1", "lookup", {}}, {"model_id_2", "weather", {{"city", "Paris"}}}});
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{two_calls, testing::answer_text("Hello")});
  TARNMultiActionAgent planner("i", invoker, {}, emitter);

  const auto calls = plan_once(planner);
  const auto& actions = std::get<std::vector<agents::AgentAction>>(calls);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0], (agents::AgentAction{"lookup", json::object{}, "\nInvoking: `lookup` with `{}`\n\n"}));
  EXPECT_EQ(actions[1].tool_input, (json::object{{"city", "Paris"}}));
  EXPECT_EQ(events->data(), (std::vector<std::string>{"Invoking: `lookup` with `{}`\n",
                                                      "Invoking: `weather` with `{'city': 'Paris'}`\n"}));

  // A text answer, as the model's output record and as bare text.
  const auto hello = std::get<agents::AgentFinish>(plan_once(planner));
  EXPECT_EQ(hello, (agents::AgentFinish{{{"output", "Hello"}}, "Hello"}));
  TARNMultiActionAgent texting(
      "i", std::make_shared<ScriptedInvoker>(std::vector{testing::answer_text("Just text")}, false), {}, emitter);
  const auto plain = std::get<agents::AgentFinish>(plan_once(texting));
  EXPECT_EQ(plain, (agents::AgentFinish{{{"output", "Just text"}}, "Just text"}));
  EXPECT_EQ(events->data().size(), 2u);

  // Without an emitter: the same actions, no event.
  TARNMultiActionAgent quiet("i", std::make_shared<ScriptedInvoker>(std::vector{two_calls}), {});
  EXPECT_EQ(std::get<std::vector<agents::AgentAction>>(plan_once(quiet)), actions);
}

TEST(TARNMultiActionAgentTest, StoppedResponseRefusalsAndFields) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector<tarn_inference::LMOutput>{});
  TARNMultiActionAgent planner("i", invoker, {});
  const auto stopped = planner.return_stopped_response("force", {}, {});
  EXPECT_EQ(stopped.return_values, (json::object{{"output", "Agent stopped due to iteration limit or time limit."}}));
  EXPECT_EQ(stopped.log, "Agent stopped due to iteration limit or time limit.\n");
  try {
    planner.return_stopped_response("generate", {}, {});
    ADD_FAILURE() << "no error";
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.what(), "Got unsupported early_stopping_method `generate`");
  }

  testing::LogCapture logs("tarn_agents.executor.agent_executor");
  try {
    planner.plan({}, nullptr, {{"input", "q"}});
    ADD_FAILURE() << "no error";
  } catch (const common::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Synchronous planning is not implemented. Please use the 'aplan' method.");
  }
  EXPECT_EQ(logs.records(), (std::vector<testing::LogLine>{
                              {"WARNING", "TARNMultiActionAgent synchronous 'plan' method was called but is not "
                                          "implemented. Use 'aplan' instead."}}));

  EXPECT_EQ(planner.get_allowed_tools(), std::vector<std::string>{});
  EXPECT_EQ(planner.input_keys(), std::vector<std::string>{"input"});
  EXPECT_EQ(planner.return_values(), std::vector<std::string>{"output"});
  EXPECT_TRUE(planner.tool_run_logging_kwargs().empty());
  auto tool = testing::text_tool("lookup", [](const json::object&) { return "x"; });
  EXPECT_EQ(TARNMultiActionAgent("i", invoker, {tool}).get_allowed_tools(), std::vector<std::string>{"lookup"});

  try {
    TARNMultiActionAgent("i", nullptr, {});
    ADD_FAILURE() << "no error";
  } catch (const common::ValidationError& e) {
    EXPECT_EQ(e.field(), "invoker");
  }
  EXPECT_THROW(TARNMultiActionAgent("i", invoker, {nullptr}), common::ValidationError);
}

}  // namespace
}  // namespace tarn_agents
