// The executor on a real invoker against a scripted Chat Completions
// endpoint: tool calls of one answer run together, every earlier step goes
// back to the model under its "call_{tool}_{i}" id, unknown and failing tools
// answer with a text the model sees, the limits stop a model that never
// finishes, and broken answers end the run with a clear error or answer.

#include "executor_fixtures.hpp"

#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"
#include "support/log_capture.hpp"
#include "tarn_agents/executor/agent_executor.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_inference/builder.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace tarn_inference = tarn_agents::tarn_inference;
namespace json = boost::json;

namespace tarn_agents {
namespace {

using namespace std::chrono_literals;
using fake_openai::ScopedEnv;

class AgentExecutorWireTest : public ::testing::Test {
 protected:
  void serve(const char* script) {
    base_url_.reset();  // restores the variable before the next one is set
    server_ = std::make_unique<fake_openai::FakeOpenAIServer>(fake_openai::parse_script(json::parse(script)));
    server_->start();
    base_url_ = std::make_unique<ScopedEnv>("OPENAI_BASE_URL", server_->base_url());
  }
  tarn_inference::LMInvokerPtr invoker(const chat::Tools& tools) {
    tarn_inference::LMInvokerConfig config;
    config.tools = tools;
    return tarn_inference::build_lm_invoker(std::string("openai/gpt-4o-mini"), std::string("sk-test"), config);
  }
  json::object run(AgentExecutor& executor, std::string question) {
    json::object inputs{{"input", question}};
    return aio::run_blocking([&] { return executor.ainvoke(inputs); });
  }
  // The messages of the request `index`.
  json::array messages(std::size_t index) const {
    return server_->requests().at(index).body.at("messages").as_array();
  }

  std::unique_ptr<fake_openai::FakeOpenAIServer> server_;
  std::unique_ptr<ScopedEnv> base_url_;
};

// Weather and time tools; in Paris each waits (a bounded while) for the
// other, so "together" says they ran at the same time.
struct CityTools {
  std::shared_ptr<std::atomic<int>> in_paris = std::make_shared<std::atomic<int>>(0);

  chat::ToolPtr tool(std::string name, std::string answer) const {
    auto count = in_paris;
    return chat::StructuredTool::from_function(
        name, "About a city",
        json::object{{"type", "object"},
                     {"properties", json::object{{"city", json::object{{"type", "string"}}}}},
                     {"required", json::array{"city"}}},
        [count, answer](json::object args, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
          const std::string city(args.at("city").as_string());
          std::string suffix;
          if (city == "Paris") {
            ++*count;
            for (int i = 0; i < 2000 && *count < 2; ++i) co_await aio::sleep(1ms);
            suffix = *count >= 2 ? " (together)" : " (alone)";
          }
          co_return answer + " in " + city + suffix;
        });
  }
};

TEST_F(AgentExecutorWireTest, TwoCallsInOneStepThenOneThenTheAnswer) {
  serve(R"([
    {"tool_calls": [{"name": "get_weather", "arguments": {"city": "Paris"}, "id": "model_a"},
                    {"name": "get_time", "arguments": {"city": "Paris"}, "id": "model_b"}]},
    {"tool_calls": [{"name": "get_weather", "arguments": {"city": "Rome"}, "id": "model_c"}]},
    {"reply": "Sunny in both; noon in Paris."}])");
  CityTools city;
  chat::Tools tools{city.tool("get_weather", "Sunny"), city.tool("get_time", "Noon")};
  auto [emitter, events] = testing::recording_emitter();
  AgentExecutor executor({.instruction = "Answer with the tools.",
                          .invoker = invoker(tools),
                          .tools = tools,
                          .event_emitter = emitter});

  const auto result = run(executor, "Weather and time in Paris, weather in Rome?");
  EXPECT_EQ(result, (json::object{{"input", "Weather and time in Paris, weather in Rome?"},
                                  {"output", "Sunny in both; noon in Paris."}}));
  EXPECT_EQ(events->data(), (std::vector<std::string>{"Invoking: `get_weather` with `{'city': 'Paris'}`\n",
                                                      "Invoking: `get_time` with `{'city': 'Paris'}`\n",
                                                      "Invoking: `get_weather` with `{'city': 'Rome'}`\n"}));

  ASSERT_EQ(server_->requests().size(), 3u);
  const auto last = messages(2);
  ASSERT_EQ(last.size(), 8u) << json::serialize(last);
  EXPECT_EQ(last[0], (json::object{{"role", "system"}, {"content", "Answer with the tools."}}));
  EXPECT_EQ(last[1], (json::object{{"role", "user"}, {"content", "Weather and time in Paris, weather in Rome?"}}));
  const std::vector<std::pair<std::string, std::string>> expected_steps{
      {"call_get_weather_0", "Sunny in Paris (together)"},
      {"call_get_time_1", "Noon in Paris (together)"},
      {"call_get_weather_2", "Sunny in Rome"}};
  for (std::size_t i = 0; i < expected_steps.size(); ++i) {
    const auto& call = last[2 + 2 * i].as_object();
    const auto& result_message = last[3 + 2 * i].as_object();
    EXPECT_EQ(call.at("role"), "assistant");
    EXPECT_EQ(call.at("tool_calls").at(0).at("id"), json::value(expected_steps[i].first));
    EXPECT_EQ(result_message.at("role"), "tool");
    EXPECT_EQ(result_message.at("tool_call_id"), json::value(expected_steps[i].first));
    EXPECT_EQ(result_message.at("content"), json::value(expected_steps[i].second));
  }
  // The tools are offered to the model by the invoker.
  EXPECT_EQ(server_->requests()[0].body.at("tools").as_array().size(), 2u);
}

TEST_F(AgentExecutorWireTest, UnknownAndFailingToolsAnswerTheModelAndTheRunGoesOn) {
  serve(R"([
    {"tool_calls": [{"name": "get_forecast", "arguments": {"city": "Oslo"}},
                    {"name": "broken", "arguments": {}}]},
    {"reply": "Sorry, no forecast."}])");
  auto broken = chat::StructuredTool::from_function(
      "broken", "Always fails", {}, [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        throw common::RuntimeError("backend down");
        co_return "never";
      });
  auto weather = testing::text_tool("get_weather", [](const json::object&) { return "Sunny"; });
  chat::Tools tools{weather, broken};
  AgentExecutor executor({.instruction = "i", .invoker = invoker(tools), .tools = tools});
  testing::LogCapture logs("tarn_agents.executor.agent_executor");

  EXPECT_EQ(run(executor, "Forecast for Oslo?").at("output"), "Sorry, no forecast.");
  const auto second = messages(1);
  const std::string invalid = "get_forecast is not a valid tool, try one of [get_weather, broken].";
  EXPECT_EQ(second.at(3).at("content"), json::value(invalid));
  EXPECT_EQ(second.at(5).at("content"), "Error executing tool 'broken': backend down");
  const auto lines = logs.records();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      testing::LogLine{"WARNING", "Invalid tool requested: get_forecast. Observation: " + invalid}),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      testing::LogLine{"INFO", "Tool broken responded: Error executing tool 'broken': backend down"}),
            lines.end());
}

TEST_F(AgentExecutorWireTest, LimitsStopAModelThatNeverFinishes) {
  serve(R"({"loop": true, "responses": [
    {"tool_calls": [{"name": "get_weather", "arguments": {"city": "Oslo"}}], "delay_ms": 50}]})");
  auto weather = testing::text_tool("get_weather", [](const json::object&) { return "Rain"; });
  chat::Tools tools{weather};

  AgentExecutor counted({.instruction = "i", .invoker = invoker(tools), .tools = tools, .max_iterations = 2});
  EXPECT_EQ(run(counted, "Oslo?").at("output"), "Agent stopped due to iteration limit or time limit.");
  EXPECT_EQ(server_->requests().size(), 2u);

  // The time limit also ends a model call in progress.
  AgentExecutor timed({.instruction = "i",
                       .invoker = invoker(tools),
                       .tools = tools,
                       .max_iterations = std::nullopt,
                       .max_execution_time = 0.12});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(timed, "Oslo?").at("output"), "Agent stopped due to iteration limit or time limit.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A completion body whose one tool call has this name and argument text.
std::string tool_call_body(const std::string& name, const std::string& arguments) {
  json::object call{{"id", "c1"},
                    {"type", "function"},
                    {"function", json::object{{"name", name}, {"arguments", arguments}}}};
  json::object message{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array{call}}};
  json::object choice{{"index", 0}, {"message", message}, {"finish_reason", "tool_calls"}};
  return json::serialize(json::object{{"body", json::object{{"id", "x"}, {"object", "chat.completion"},
                                                            {"choices", json::array{choice}}}}});
}

TEST_F(AgentExecutorWireTest, BrokenModelAnswersEndTheRun) {
  auto weather = testing::text_tool("get_weather", [](const json::object&) { return "Rain"; });
  chat::Tools tools{weather};
  // An executor on the endpoint just served.
  auto executor = [&](ExecutorConfig config = {}) {
    config.instruction = "i";
    config.invoker = invoker(tools);
    config.tools = tools;
    return std::make_unique<AgentExecutor>(std::move(config));
  };

  // Arguments that are not JSON: the invoker's error, after one request.
  serve(("[" + tool_call_body("get_weather", "{city: Oslo") + "]").c_str());
  try {
    run(*executor(), "Oslo?");
    ADD_FAILURE() << "no error";
  } catch (const common::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("with arguments that are not a JSON object"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(server_->requests().size(), 1u);

  // A call without a name: the model is told, and answers next.
  serve(("[" + tool_call_body("", "{}") + R"(, {"reply": "Rain in Oslo."}])").c_str());
  EXPECT_EQ(run(*executor(), "Oslo?").at("output"), "Rain in Oslo.");
  EXPECT_EQ(messages(1).at(3).at("content"), "A tool call must name a tool, try one of [get_weather].");

  // ... and when it never stops doing so, the iteration limit ends the run.
  serve(("{\"loop\": true, \"responses\": [" + tool_call_body("", "{}") + "]}").c_str());
  EXPECT_EQ(run(*executor({.max_iterations = 3}), "Oslo?").at("output"),
            "Agent stopped due to iteration limit or time limit.");
  EXPECT_EQ(server_->requests().size(), 3u);

  // An empty answer is the (empty) final answer.
  serve(R"([{"reply": ""}])");
  EXPECT_EQ(run(*executor(), "Oslo?").at("output"), "");

  // A stream that closes without any answer is a connection error.
  serve(R"([{"events": []}])");
  auto [emitter, events] = testing::recording_emitter();
  EXPECT_THROW(run(*executor({.event_emitter = emitter}), "Oslo?"), common::ConnectionError);
}

}  // namespace
}  // namespace tarn_agents
