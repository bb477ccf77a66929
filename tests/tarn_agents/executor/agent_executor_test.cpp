// The executor's configuration, its tool step (hooks, run manager, colours,
// the invalid tool), its refused blocking forms, and the executor contract.

#include "executor_fixtures.hpp"

#include "support/log_capture.hpp"
#include "tarn_agents/executor/agent_executor.hpp"
#include "tarn_agents/executor/base.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace aio = tarn_agents::aio;
namespace agents = tarn_agents::chat::agents;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace tarn_inference = tarn_agents::tarn_inference;
namespace json = boost::json;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents {
namespace {

using testing::LogLine;

std::shared_ptr<testing::ScriptedInvoker> no_answers() {
  return std::make_shared<testing::ScriptedInvoker>(std::vector<tarn_inference::LMOutput>{});
}

// A tool that answers with its arguments and whether it was given callbacks.
chat::ToolPtr echo_tool(std::string name) {
  return chat::StructuredTool::from_function(
      name, "echo", {}, [](json::object args, const chat::RunConfig& config) -> aio::awaitable<chat::ToolOutput> {
        args["had_callbacks"] = config.callbacks != nullptr;
        co_return json::value(args);
      });
}

struct RecordingSink : agents::AgentCallbackHandler {
  std::vector<std::string> tool_ends;
  std::vector<std::pair<std::string, std::optional<std::string>>> actions;
  void on_tool_end(const std::string& tool_name, const chat::ToolOutput&) override { tool_ends.push_back(tool_name); }
  void on_agent_action(const agents::AgentAction& action, const std::optional<std::string>& color) override {
    actions.emplace_back(action.tool, color);
  }
};

// A planner that plans one call of `tool` with {"x": 1} and then answers,
// once per run, for `runs` runs.
std::shared_ptr<testing::ScriptedInvoker> one_call_per_run(const std::string& tool, int runs = 1) {
  std::vector<tarn_inference::LMOutput> script;
  for (int i = 0; i < runs; ++i) {
    script.push_back(testing::answer_calls({{"m" + std::to_string(i), tool, {{"x", 1}}}}));
    script.push_back(testing::answer_text("done"));
  }
  return std::make_shared<testing::ScriptedInvoker>(std::move(script));
}

// Runs the executor's loop once and returns its one tool step,
// {"action": {"tool", "tool_input", "log"}, "observation"}.
json::object one_step(AgentExecutor& executor, std::shared_ptr<agents::AgentCallbackHandler> callbacks = nullptr) {
  chat::RunConfig config;
  config.callbacks = std::move(callbacks);
  const json::object result = aio::run_blocking([&] { return executor.ainvoke({{"input", "q"}}, config); });
  EXPECT_EQ(result.at("output"), "done");
  const json::array& steps = result.at("intermediate_steps").as_array();
  EXPECT_EQ(steps.size(), 1u);
  return steps.at(0).as_object();
}

TEST(AgentExecutorTest, ConfigurationAndFurtherFields) {
  auto invoker = no_answers();
  auto tool = echo_tool("alpha");
  AgentExecutor plain({.instruction = "Be brief.", .invoker = invoker, .tools = {tool}});
  EXPECT_EQ(plain.max_iterations(), 15);
  EXPECT_FALSE(plain.max_execution_time());
  EXPECT_FALSE(plain.verbose());
  EXPECT_TRUE(plain.handle_parsing_errors());
  EXPECT_EQ(plain.early_stopping_method(), "force");
  EXPECT_EQ(plain.event_emitter(), nullptr);
  EXPECT_EQ(plain.planner(), plain.agent());
  EXPECT_EQ(plain.planner()->instruction(), "Be brief.");
  EXPECT_EQ(plain.planner()->invoker(), invoker);
  EXPECT_EQ(plain.planner()->tools(), chat::Tools{tool});
  EXPECT_EQ(plain.planner()->event_emitter(), nullptr);
  EXPECT_FALSE(plain.planner()->prompt_memory());

  auto [emitter, events] = testing::recording_emitter();
  AgentExecutor configured({.instruction = "i", .invoker = invoker, .tools = {}, .event_emitter = emitter},
                           {{"early_stopping_method", "generate"}, {"return_intermediate_steps", true}});
  EXPECT_EQ(configured.event_emitter(), emitter);
  EXPECT_EQ(configured.planner()->event_emitter(), emitter);
  EXPECT_EQ(configured.early_stopping_method(), "generate");
  EXPECT_TRUE(configured.return_intermediate_steps());

  for (const char* repeated : {"agent", "tools", "max_iterations", "max_execution_time", "verbose",
                               "handle_parsing_errors"}) {
    try {
      AgentExecutor({.instruction = "i", .invoker = invoker, .tools = {}}, {{repeated, nullptr}});
      ADD_FAILURE() << repeated;
    } catch (const common::TypeError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("AgentExecutor got multiple values for keyword argument '") + repeated + "'");
    }
  }
  EXPECT_THROW(AgentExecutor({.instruction = "i", .invoker = nullptr, .tools = {}}), common::ValidationError);
}

TEST(AgentExecutorTest, TheToolStepRunsTheFoundToolBetweenItsHooks) {
  struct Hooked : AgentExecutor {
    using AgentExecutor::AgentExecutor;
    aio::awaitable<json::value> _preprocess_tool_input(json::value input) override {
      input.as_object()["pre"] = true;
      co_return input;
    }
    aio::awaitable<json::value> _postprocess_tool_output(json::value output) override {
      co_return json::value("post: " + common::py_str(output));
    }
  };
  const json::object steps{{"return_intermediate_steps", true}};
  auto config = [](std::shared_ptr<testing::ScriptedInvoker> planner) {
    return ExecutorConfig{.instruction = "i", .invoker = std::move(planner), .tools = {echo_tool("alpha"), echo_tool("beta")}};
  };
  testing::LogCapture logs("tarn_agents.executor.agent_executor");

  AgentExecutor plain(config(one_call_per_run("alpha", 2)), steps);
  auto sink = std::make_shared<RecordingSink>();
  const json::object step = one_step(plain, sink);
  EXPECT_EQ(step.at("action").at("tool"), "alpha");
  EXPECT_EQ(step.at("action").at("tool_input"), (json::object{{"x", 1}}));
  EXPECT_EQ(step.at("observation"), (json::object{{"x", 1}, {"had_callbacks", true}}));
  EXPECT_EQ(sink->actions, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"alpha", "green"}}));
  EXPECT_EQ(sink->tool_ends, std::vector<std::string>{"alpha"});
  EXPECT_EQ(logs.lines_from(logkit::INFO),
            std::vector<std::string>{"INFO Tool alpha responded: {'x': 1, 'had_callbacks': True}"});

  // Without callbacks in the run's configuration the tool has none.
  EXPECT_EQ(one_step(plain).at("observation"), (json::object{{"x", 1}, {"had_callbacks", false}}));

  Hooked hooked(config(one_call_per_run("alpha")), steps);
  EXPECT_EQ(one_step(hooked).at("observation"), "post: {'x': 1, 'pre': True, 'had_callbacks': False}");

  // An unknown tool: the invalid tool's answer, without the hooks.
  logs.clear();
  Hooked asked_for_gamma(config(one_call_per_run("gamma")), steps);
  const json::object invalid = one_step(asked_for_gamma, std::make_shared<RecordingSink>());
  const std::string answer = "gamma is not a valid tool, try one of [alpha, beta].";
  EXPECT_EQ(invalid.at("observation"), json::value(answer));
  EXPECT_EQ(logs.lines_from(logkit::INFO),
            std::vector<std::string>{"WARNING Invalid tool requested: gamma. Observation: " + answer});
}

TEST(AgentExecutorTest, AVerboseRunPrintsActionsAndObservationsInColour) {
  auto invoker = std::make_shared<testing::ScriptedInvoker>(std::vector<tarn_inference::LMOutput>{
      testing::answer_calls({{"m1", "alpha", {{"q", "x"}}}}), testing::answer_text("done")});
  auto alpha = testing::text_tool("alpha", [](const json::object&) { return "observed"; });
  AgentExecutor executor({.instruction = "i", .invoker = invoker, .tools = {alpha}, .verbose = true});
  ::testing::internal::CaptureStdout();
  json::object inputs{{"input", "q"}};
  const auto result = aio::run_blocking([&] { return executor.ainvoke(inputs); });
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result.at("output"), "done");
  EXPECT_NE(printed.find("Entering new AgentExecutor chain..."), std::string::npos) << printed;
  EXPECT_NE(printed.find("\x1b[32;1m\x1b[1;3m\nInvoking: `alpha` with `{'q': 'x'}`\n\n\x1b[0m"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("\x1b[36;1m\x1b[1;3mobserved\x1b[0m"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Finished chain."), std::string::npos) << printed;
}

TEST(AgentExecutorTest, BlockingFormsAreRefused) {
  // An executor whose tool step takes the blocking form, which the base refuses.
  struct BlockingStep : AgentExecutor {
    using AgentExecutor::AgentExecutor;

   protected:
    aio::awaitable<agents::AgentStep> _aperform_agent_action(std::shared_ptr<const agents::NameToToolMap> tools,
                                                             std::shared_ptr<const agents::ColorMapping> colors,
                                                             agents::AgentAction action,
                                                             agents::RunManagerPtr run_manager) override {
      co_return _perform_agent_action(*tools, *colors, action, run_manager);
    }
  };
  BlockingStep blocking({.instruction = "i", .invoker = one_call_per_run("alpha"), .tools = {echo_tool("alpha")}});
  testing::LogCapture logs("tarn_agents.executor.agent_executor");
  try {
    aio::run_blocking([&] { return blocking.ainvoke({{"input", "q"}}); });
    ADD_FAILURE() << "no error";
  } catch (const common::NotImplementedError& e) {
    EXPECT_STREQ(e.what(),
                 "Synchronous agent action execution is not implemented. Please use the '_aperform_agent_action' "
                 "method.");
  }
  EXPECT_EQ(logs.lines_from(logkit::INFO),
            std::vector<std::string>{"WARNING AgentExecutor synchronous '_perform_agent_action' was called but "
                                     "is not implemented. Use '_aperform_agent_action' instead."});
  // A blocking run stops at the planner's first, refused, plan.
  AgentExecutor executor({.instruction = "i", .invoker = no_answers(), .tools = {echo_tool("alpha")}});
  EXPECT_THROW(executor.invoke({{"input", "q"}}), common::NotImplementedError);
}

// The contract: both operations must be supplied; the base bodies fail, the
// asynchronous one only when awaited.
struct OnlyInvoke : BaseExecutor {
  json::object invoke(json::object, json::object) override { return {}; }
};
struct Delegating : BaseExecutor {
  json::object invoke(json::object inputs, json::object kwargs) override {
    return BaseExecutor::invoke(std::move(inputs), std::move(kwargs));
  }
  aio::awaitable<json::object> ainvoke(json::object inputs, json::object kwargs) override {
    return BaseExecutor::ainvoke(std::move(inputs), std::move(kwargs));
  }
};
static_assert(std::is_abstract_v<BaseExecutor>);
static_assert(std::is_abstract_v<OnlyInvoke>);
static_assert(!std::is_abstract_v<Delegating>);

TEST(BaseExecutorTest, TheBaseOperationsFail) {
  Delegating executor;
  try {
    executor.invoke({}, {});
    ADD_FAILURE() << "no error";
  } catch (const common::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Subclasses must implement invoke()");
  }
  auto pending = executor.ainvoke({{"input", "q"}}, {});  // nothing raised yet
  try {
    aio::run_blocking([&] { return std::move(pending); });
    ADD_FAILURE() << "no error";
  } catch (const common::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Subclasses must implement ainvoke()");
  }
}

}  // namespace
}  // namespace tarn_agents
