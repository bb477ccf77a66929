// Delegation between two ReAct agents answering through the local Chat
// Completions endpoint: the parent's model calls the delegation tool, the
// sub-agent calls its own tool, and the parent's event stream shows the
// sub-agent's tool events linked to the parent's delegation step.

#include "tarn_agents/agent/tool_managers/tool_managers_test_support.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/artifact_helpers.hpp"

#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents::testing {
namespace {

// Runs delegation against a fake model server that serves both agents and chooses each reply by
// the role and text of the last message. The fixture starts the server, points OPENAI_BASE_URL at
// it and then creates the sub-agent. One test calls the delegation tool directly and inspects the
// command it returns and the events it writes; the other runs a whole parent agent and inspects
// the order, links and totals in its stream. The expected token sums come from the usage numbers
// in this script, so the two must change together.
constexpr const char* SCRIPT = R"({"responses": [
  {"when": {"last_role": "user", "contains": "Ask the weather agent"},
   "tool_calls": [{"id": "call_parent", "name": "delegate_to_weather_agent",
                   "arguments": {"query": "What is the weather in Paris?"}}],
   "usage": {"prompt_tokens": 10, "completion_tokens": 2}},
  {"when": {"last_role": "user", "contains": "weather in Paris"},
   "tool_calls": [{"id": "call_sub", "name": "get_weather", "arguments": {"city": "Paris"}}],
   "usage": {"prompt_tokens": 5, "completion_tokens": 1}},
  {"when": {"last_role": "tool", "contains": "Sunny in Paris"}, "reply": "It is sunny in Paris.",
   "usage": {"prompt_tokens": 7, "completion_tokens": 3}},
  {"when": {"last_role": "tool", "contains": "[weather_agent]"}, "reply": "The weather agent says it is sunny.",
   "usage": {"prompt_tokens": 20, "completion_tokens": 4}}
]})";

// The sub-agent's tool: a text with a file artifact and a reference record.
class WeatherTool : public chat::BaseTool {
 public:
  // The schema asks for a required text "city", which arun reads without a check of its own; the
  // script's get_weather call supplies it.
  WeatherTool()
      : BaseTool("get_weather", "Current weather of a city",
                 json::object{{"type", "object"},
                              {"properties", {{"city", {{"type", "string"}}}}},
                              {"required", json::array{"city"}}}) {
    save_output_history = true;
  }
  // Returns a command instead of plain text, so that a file travels with the answer. For Paris the
  // text is "Sunny in Paris", which the script's third rule matches, and the file holds the rows
  // "city,sky" and "Paris,sun".
  aio::awaitable<chat::ToolOutput> arun(json::object args, const chat::RunConfig&) override {
    const std::string city(args.at("city").as_string());
    co_return create_artifact_command("Sunny in " + city, ArtifactData(std::string("city,sky\n" + city + ",sun\n")),
                                      "weather.csv");
  }
  bool has_format_agent_reference() const override { return true; }
  // Ignores the output and gives the same record each time, so the first test can compare the
  // collected references exactly.
  std::any format_agent_reference(const chat::ToolOutput&) override {
    return tarn_core::make_chunk(std::string("Weather service report"), {{"source", "weather-service"}});
  }
};

// Members are destroyed in reverse order: the sub-agent goes first, then the environment values
// are put back, and the model server goes last. Moving model below the others would take the
// server away while they still exist.
class DelegationEndToEnd : public ::testing::Test {
 protected:
  // The order matters: the server must be running before its address is put in the environment,
  // and the address must be there before an agent calls the model.
  void SetUp() override {
    model.start();
    base_url.emplace("OPENAI_BASE_URL", model.base_url());
    sub = std::make_shared<LangGraphReactAgent>(
        "weather_agent", "Answer weather questions with the tool.",
        LangGraphReactAgentOptions{.model = std::string("openai/gpt-4o-mini"),
                                   .tools = ToolList{std::make_shared<WeatherTool>()}});
  }

  fake_openai::FakeOpenAIServer model{fake_openai::parse_script(json::parse(SCRIPT))};
  fake_openai::ScopedEnv key{"OPENAI_API_KEY", "sk-test"};
  // Optional because the value is known only after model.start(), which is too late for a member
  // initializer.
  std::optional<fake_openai::ScopedEnv> base_url;
  std::shared_ptr<LangGraphReactAgent> sub;
};

TEST_F(DelegationEndToEnd, TheToolReturnsTheSubAgentsAnswerWithItsExtras) {
  auto manager = std::make_shared<DelegationToolManager>();
  chat::ToolPtr tool = manager->register_resources({sub}).front();
  // The parent step id given here stands in for a real parent's delegation step, and is expected
  // again as the link of the sub-agent's first event.
  ToolRun run(json::object{{"thread_id", "thread-A"}, {"parent_step_id", "delegation_step_1"}});
  chat::ToolOutput output = run.call(tool, "What is the weather in Paris?");

  // Stops the test here if the tool gave plain text, since command() below needs a command.
  ASSERT_TRUE(output.is_command());
  const json::object& update = output.command().update;
  EXPECT_EQ(update.at("result"), "[weather_agent] It is sunny in Paris.");
  // The artifact came with the sub-agent's tool result, before its final answer.
  ASSERT_EQ(update.at("artifacts").as_array().size(), 1u);
  EXPECT_EQ(update.at("artifacts").at(0).at("name"), "weather.csv");
  // The sub-agent's two calls cost 5 + 1 and 7 + 3 tokens, 16 together. The parent's rules are not
  // used, as the tool is called without a parent model.
  EXPECT_EQ(update.at("usage_metadata").at("total_tokens"), 16);  // the sub-agent's two model calls
  EXPECT_EQ(update.at("references"),
            (json::array{json::object{{"content", "Weather service report"},
                                      {"metadata", {{"source", "weather-service"}}}}}));
  EXPECT_EQ(update.at("metadata").at("previous_step_ids").as_array().size(), 1u);

  // The sub-agent's tool call follows the delegation step; its result follows the call.
  std::vector<A2AEvent> events = run.events();
  // Just the tool call and its result are written as events. The sub-agent's final answer appears
  // in the command's result instead.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event_type, A2AStreamEventType::TOOL_CALL);
  EXPECT_EQ(events[0].content, "Processing with tools: get_weather");
  EXPECT_EQ(events[0].metadata.at("agent_name"), "weather_agent");
  EXPECT_EQ(events[0].metadata.at("previous_step_ids"), ids({"delegation_step_1"}));
  EXPECT_EQ(events[1].event_type, A2AStreamEventType::TOOL_RESULT);
  // Completes the chain: delegation_step_1, then the sub-agent's call, then its result.
  EXPECT_EQ(events[1].metadata.at("previous_step_ids"), json::array{events[0].metadata.at("step_id")});
}

TEST_F(DelegationEndToEnd, TheParentsStreamShowsTheSubAgentsToolEventsInsideTheDelegationStep) {
  auto parent = std::make_shared<LangGraphReactAgent>(
      "coordinator", "Delegate weather questions.",
      LangGraphReactAgentOptions{.model = std::string("openai/gpt-4o-mini"),
                                 .agents = std::vector<std::shared_ptr<BaseAgent>>{sub}});
  // Listing an agent in the options is enough to register it. The resource keeps the agent's own
  // name, while the tool the model calls is delegate_to_weather_agent.
  ASSERT_EQ(parent->delegation_tool_manager->get_resource_names(), std::vector<std::string>{"weather_agent"});

  auto records = aio::run_blocking([&]() -> aio::awaitable<std::vector<A2AStreamRecord>> {
    RunArgs args;
    args.configurable = std::make_shared<json::value>(json::object{{"thread_id", "thread-B"}});
    auto stream = parent->arun_a2a_stream("Ask the weather agent about Paris.", std::move(args));
    std::vector<A2AStreamRecord> out;
    while (auto record = co_await stream.next()) out.push_back(std::move(*record));
    co_return out;
  });

  std::vector<A2AEvent> events;
  for (const auto& record : records) {
    // A record may also be a plain JSON object, and one of those would make std::get below throw.
    // The message is built only on failure, so its own std::get then finds the object.
    ASSERT_TRUE(std::holds_alternative<A2AEvent>(record)) << json::serialize(std::get<json::object>(record));
    events.push_back(std::get<A2AEvent>(record));
  }
  // Gives the index of the first match, or events.size() when there is none. Events without an
  // agent name are passed over rather than treated as errors.
  auto find = [&](A2AStreamEventType type, const std::string& agent, std::size_t from = 0) -> std::size_t {
    for (std::size_t i = from; i < events.size(); ++i) {
      const auto* name = events[i].metadata.if_contains("agent_name");
      if (events[i].event_type == type && name && *name == agent.c_str()) return i;
    }
    return events.size();
  };
  const std::size_t delegation_call = find(A2AStreamEventType::TOOL_CALL, "coordinator");
  const std::size_t sub_call = find(A2AStreamEventType::TOOL_CALL, "weather_agent");
  const std::size_t sub_result = find(A2AStreamEventType::TOOL_RESULT, "weather_agent");
  const std::size_t delegation_result = find(A2AStreamEventType::TOOL_RESULT, "coordinator");
  // Together with the three comparisons below, this proves that all four events exist. A missing
  // one has the index events.size(), which cannot be less than a later index, so the chain would
  // break.
  ASSERT_LT(delegation_result, events.size());
  EXPECT_LT(delegation_call, sub_call);
  EXPECT_LT(sub_call, sub_result);
  EXPECT_LT(sub_result, delegation_result);

  // A call to a delegation tool is worded "sub-agents", whereas the sub-agent's own call to
  // get_weather is worded "tools".
  EXPECT_EQ(events[delegation_call].content, "Processing with sub-agents: delegate_to_weather_agent");
  EXPECT_EQ(events[sub_call].metadata.at("previous_step_ids"),
            json::array{events[delegation_call].metadata.at("step_id")});
  EXPECT_EQ(events[sub_result].metadata.at("previous_step_ids"), json::array{events[sub_call].metadata.at("step_id")});

  const A2AEvent& final = events.back();
  EXPECT_TRUE(final.is_final);
  EXPECT_EQ(final.content, "The weather agent says it is sunny.");
  // The parent's two model calls plus the sub-agent's usage from the update.
  ASSERT_TRUE(final.total_usage);
  // Input is 10 + 20 for the parent and 5 + 7 for the sub-agent, 42 in all; output is 2 + 4 and 1
  // + 3, 10 in all. Counting the sub-agent's usage twice, or leaving it out, would change both
  // sums.
  EXPECT_EQ(final.total_usage->at("input_tokens"), 10 + 20 + 5 + 7);
  EXPECT_EQ(final.total_usage->at("output_tokens"), 2 + 4 + 1 + 3);

  // The sub-agent's artifact reaches the parent's stream.
  bool artifact_seen = false;
  for (const auto& event : events) {
    if (!event.artifacts) continue;
    for (const auto& artifact : *event.artifacts)
      if (artifact.at("name") == "weather.csv") artifact_seen = true;
  }
  EXPECT_TRUE(artifact_seen);

  // The parent's model received the sub-agent's answer with its name in front.
  const auto requests = model.requests();
  // The last request is the parent's second model call, made after the delegation tool returned,
  // so its final message is that tool's result.
  const auto& last_message = requests.back().body.at("messages").as_array().back().as_object();
  EXPECT_EQ(last_message.at("role"), "tool");
  EXPECT_EQ(last_message.at("content"), "[weather_agent] It is sunny in Paris.");
}

}  // namespace
}  // namespace tarn_agents::testing
