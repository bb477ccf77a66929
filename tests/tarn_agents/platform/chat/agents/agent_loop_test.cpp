// The classic agent loop with a scripted planner: the actions of one step run
// together and keep their order, a lone tool that returns directly ends the
// run, the iteration and time limits end it with the stopped response, and
// what goes wrong in a tool, a plan or the inputs is reported clearly.

#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/chat/agents/agent_executor.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace agents = tarn_agents::chat::agents;
namespace json = boost::json;

namespace {

using namespace std::chrono_literals;

// Answers each plan from a list of decisions (the last one repeats) and
// records the steps it was shown.
class ScriptedPlanner : public agents::BaseMultiActionAgent {
 public:
  using Decide = std::function<agents::AgentDecision(const agents::IntermediateSteps&)>;
  explicit ScriptedPlanner(std::deque<Decide> script) : script_(std::move(script)) {}

  std::vector<std::string> input_keys() const override { return {"input"}; }
  agents::AgentDecision plan(const agents::IntermediateSteps& steps, std::shared_ptr<chat::CallbackSink>,
                             const json::object&) override {
    return next(steps);
  }
  aio::awaitable<agents::AgentDecision> aplan(agents::IntermediateSteps steps, std::shared_ptr<chat::CallbackSink>,
                                              json::object) override {
    co_return next(steps);
  }

  std::vector<agents::IntermediateSteps> seen;

 private:
  agents::AgentDecision next(const agents::IntermediateSteps& steps) {
    seen.push_back(steps);
    Decide decide = script_.front();
    if (script_.size() > 1) script_.pop_front();
    return decide(steps);
  }
  std::deque<Decide> script_;
};

ScriptedPlanner::Decide act(std::vector<std::string> tools) {
  return [tools](const agents::IntermediateSteps&) {
    std::vector<agents::AgentAction> actions;
    for (const auto& tool : tools) actions.push_back({tool, json::object{{"x", tool}}, "log " + tool});
    return agents::AgentDecision(actions);
  };
}

ScriptedPlanner::Decide finish(std::string text) {
  return [text](const agents::IntermediateSteps&) {
    return agents::AgentDecision(agents::AgentFinish{{{"output", text}}, text});
  };
}

chat::ToolPtr text_tool(std::string name, std::function<std::string(const json::object&)> body) {
  return chat::StructuredTool::from_function(
      name, "test tool", {},
      [body](json::object args, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> { co_return body(args); });
}

// Two tools that each wait (a bounded while) for the other to have started:
// "together" only when they run at the same time. The first one also
// finishes last, so the step order is not the order of completion.
struct Rendezvous {
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
  chat::ToolPtr tool(std::string name, std::chrono::milliseconds linger) const {
    auto count = started;
    return chat::StructuredTool::from_function(
        name, "waits for its partner", {},
        [count, linger](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
          ++*count;
          for (int i = 0; i < 2000 && *count < 2; ++i) co_await aio::sleep(1ms);
          const bool together = *count >= 2;
          co_await aio::sleep(linger);
          co_return together ? "together" : "alone";
        });
  }
};

json::object run(agents::AgentExecutor& executor, json::object inputs = {{"input", "q"}}) {
  return aio::run_blocking([&] { return executor.ainvoke(inputs); });
}

TEST(AgentLoopTest, ActionsOfOneStepRunTogetherAndKeepTheirOrder) {
  Rendezvous rendezvous;
  auto planner = std::make_shared<ScriptedPlanner>(std::deque{act({"slow", "fast"}), finish("done")});
  agents::AgentExecutor executor(
      {.agent = planner, .tools = {rendezvous.tool("slow", 30ms), rendezvous.tool("fast", 0ms)},
       .return_intermediate_steps = true});
  const auto result = run(executor);
  EXPECT_EQ(result.at("input"), "q");
  EXPECT_EQ(result.at("output"), "done");
  ASSERT_EQ(planner->seen.size(), 2u);
  const auto& steps = planner->seen[1];
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].action.tool, "slow");
  EXPECT_EQ(steps[1].action.tool, "fast");
  EXPECT_EQ(steps[0].observation, "together");
  EXPECT_EQ(steps[1].observation, "together");
  EXPECT_EQ(result.at("intermediate_steps").as_array().size(), 2u);
  EXPECT_EQ(result.at("intermediate_steps").at(0).at("action").at("tool_input"), (json::object{{"x", "slow"}}));
}

TEST(AgentLoopTest, ALoneToolThatReturnsDirectlyEndsTheRun) {
  auto direct = text_tool("direct", [](const json::object&) { return "direct answer"; });
  direct->return_direct = true;
  auto other = text_tool("other", [](const json::object&) { return "other"; });

  auto lone = std::make_shared<ScriptedPlanner>(std::deque{act({"direct"}), finish("planner")});
  agents::AgentExecutor lone_executor({.agent = lone, .tools = {direct, other}});
  EXPECT_EQ(run(lone_executor).at("output"), "direct answer");
  EXPECT_EQ(lone->seen.size(), 1u);

  // Beside another action it is an ordinary step.
  auto pair = std::make_shared<ScriptedPlanner>(std::deque{act({"direct", "other"}), finish("planner")});
  agents::AgentExecutor pair_executor({.agent = pair, .tools = {direct, other}});
  EXPECT_EQ(run(pair_executor).at("output"), "planner");
  EXPECT_EQ(pair->seen.size(), 2u);
}

TEST(AgentLoopTest, TheIterationLimitEndsTheRunWithTheStoppedResponse) {
  auto tool = text_tool("again", [](const json::object&) { return "more"; });
  for (int limit : {0, 1, 3}) {
    auto planner = std::make_shared<ScriptedPlanner>(std::deque{act({"again"})});
    agents::AgentExecutor executor({.agent = planner, .tools = {tool}, .max_iterations = limit});
    EXPECT_EQ(run(executor).at("output"), agents::STOPPED_RESPONSE) << limit;
    EXPECT_EQ(planner->seen.size(), static_cast<std::size_t>(limit));
  }
  // Another stopping method is the planner's to refuse.
  auto planner = std::make_shared<ScriptedPlanner>(std::deque{act({"again"})});
  agents::AgentExecutor executor(
      {.agent = planner, .tools = {tool}, .max_iterations = 1, .early_stopping_method = "generate"});
  EXPECT_THROW(run(executor), common::ValueError);
}

TEST(AgentLoopTest, TheTimeLimitStopsTheStepInProgress) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto slow = chat::StructuredTool::from_function(
      "slow", "sleeps", {}, [cancelled](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        try {
          co_await aio::sleep(10s);
        } catch (...) {
          *cancelled = true;
          throw;
        }
        co_return "late";
      });
  auto planner = std::make_shared<ScriptedPlanner>(std::deque{act({"slow"})});
  agents::AgentExecutor executor({.agent = planner, .tools = {slow}, .max_execution_time = 0.05});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(executor).at("output"), agents::STOPPED_RESPONSE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(*cancelled);
}

TEST(AgentLoopTest, AFailingToolBecomesItsObservationAndTheRunGoesOn) {
  auto broken = chat::StructuredTool::from_function(
      "broken", "fails", {}, [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        throw common::ValueError("disk on fire");
        co_return "never";
      });
  auto planner = std::make_shared<ScriptedPlanner>(std::deque{act({"broken"}), finish("recovered")});
  agents::AgentExecutor executor({.agent = planner, .tools = {broken}});
  EXPECT_EQ(run(executor).at("output"), "recovered");
  EXPECT_EQ(planner->seen[1].at(0).observation, "Error executing tool 'broken': disk on fire");
}

TEST(AgentLoopTest, UnknownToolNamesGetTheInvalidToolAnswer) {
  auto alpha = text_tool("alpha", [](const json::object&) { return "a"; });
  auto beta = text_tool("beta", [](const json::object&) { return "b"; });
  auto planner = std::make_shared<ScriptedPlanner>(std::deque{act({"gamma", ""}), finish("ok")});
  agents::AgentExecutor executor({.agent = planner, .tools = {alpha, beta}});
  EXPECT_EQ(run(executor).at("output"), "ok");
  const auto& steps = planner->seen[1];
  EXPECT_EQ(steps.at(0).observation, "gamma is not a valid tool, try one of [alpha, beta].");
  EXPECT_EQ(steps.at(1).observation, "A tool call must name a tool, try one of [alpha, beta].");
}

TEST(AgentLoopTest, ParsingFailuresGoBackToThePlannerOnlyWhenHandled) {
  auto unreadable = [](const agents::IntermediateSteps&) -> agents::AgentDecision {
    throw agents::OutputParserException("could not parse", "", "garbled");
  };
  auto tool = text_tool("t", [](const json::object&) { return "x"; });

  auto handled = std::make_shared<ScriptedPlanner>(std::deque<ScriptedPlanner::Decide>{unreadable, finish("fine")});
  agents::AgentExecutor handling({.agent = handled, .tools = {tool}, .handle_parsing_errors = true});
  EXPECT_EQ(run(handling).at("output"), "fine");
  const auto& step = handled->seen[1].at(0);
  EXPECT_EQ(step.action.tool, "_Exception");
  EXPECT_EQ(step.action.log, "garbled");
  EXPECT_EQ(step.observation, "Invalid or incomplete response");

  auto unhandled = std::make_shared<ScriptedPlanner>(std::deque<ScriptedPlanner::Decide>{unreadable});
  agents::AgentExecutor failing({.agent = unhandled, .tools = {tool}});
  try {
    run(failing);
    ADD_FAILURE() << "no error";
  } catch (const common::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("This is the error: could not parse"), std::string::npos) << e.what();
  }
}

TEST(AgentLoopTest, BadInputsAndOptionsAreNamed) {
  auto planner = std::make_shared<ScriptedPlanner>(std::deque{finish("x")});
  agents::AgentExecutor executor({.agent = planner});
  try {
    run(executor, {{"question", "q"}});
    ADD_FAILURE() << "no error";
  } catch (const common::ValueError& e) {
    EXPECT_STREQ(e.what(), "Missing some input keys: {'input'}");
  }
  EXPECT_TRUE(planner->seen.empty());

  EXPECT_THROW(agents::AgentExecutor({}), common::ValueError);
  EXPECT_THROW(agents::AgentExecutor({.agent = planner, .max_execution_time = std::nan("")}), common::ValidationError);

  agents::AgentExecutorOptions options;
  options.apply_keywords({{"early_stopping_method", "force"}, {"return_intermediate_steps", true},
                          {"max_iterations", nullptr}});
  EXPECT_TRUE(options.return_intermediate_steps);
  EXPECT_FALSE(options.max_iterations);
  EXPECT_THROW(options.apply_keywords({{"colour", "red"}}), common::TypeError);
  try {
    options.apply_keywords({{"verbose", "yes"}});
    ADD_FAILURE() << "no error";
  } catch (const common::ValidationError& e) {
    EXPECT_EQ(e.field(), "verbose");
  }
}

// The caller that gives up on a run ends the tools of the step in progress.
aio::awaitable<void> start_then_cancel(agents::AgentExecutor& executor) {
  aio::CompletionQueue<json::object> runs(co_await aio::current_executor());
  json::object inputs{{"input", "q"}};
  runs.spawn(executor.ainvoke(std::move(inputs)));
  co_await aio::sleep(30ms);
  co_await runs.aclose();
}

TEST(AgentLoopTest, CancellingTheRunEndsItsTools) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto waiting = [ended](std::string name) {
    return chat::StructuredTool::from_function(
        name, "waits", {}, [ended](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
          try {
            co_await aio::sleep(10s);
          } catch (...) {
            ++*ended;
            throw;
          }
          co_return "late";
        });
  };
  auto planner = std::make_shared<ScriptedPlanner>(std::deque{act({"one", "two"})});
  agents::AgentExecutor executor({.agent = planner, .tools = {waiting("one"), waiting("two")}});
  const auto start = std::chrono::steady_clock::now();
  aio::run_blocking([&] { return start_then_cancel(executor); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(*ended, 2);
}

}  // namespace
