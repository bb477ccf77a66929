#include "examples/tools/langgraph_streaming_tool.hpp"

#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"

#include "tarn_agents/tools/tool_config_injector.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

namespace {

namespace json = boost::json;
using tarn_agents::A2AEvent;
using tarn_agents::LangGraphReactAgent;
using tarn_agents::LangGraphReactAgentOptions;
using tarn_agents::examples::langgraph_streaming_tool::LangGraphStreamingTool;

// The map form of every record of a stream.
aio::awaitable<std::vector<json::object>> collect(aio::AsyncGenerator<std::any> stream) {
  std::vector<json::object> out;
  while (auto item = co_await stream.next()) {
    if (auto* event = std::any_cast<A2AEvent>(&*item)) {
      out.push_back(event->to_json());
    } else {
      out.push_back(std::any_cast<json::object>(*item));
    }
  }
  co_return out;
}

aio::awaitable<std::vector<json::object>> run_stream(std::shared_ptr<LangGraphReactAgent> agent, std::string query,
                                                     tarn_agents::RunArgs args) {
  std::vector<json::object> out;
  auto stream = agent->arun_a2a_stream(std::move(query), std::move(args));
  while (auto item = co_await stream.next()) {
    if (auto* event = std::get_if<A2AEvent>(&*item)) {
      out.push_back(event->to_json());
    } else {
      out.push_back(std::get<json::object>(*item));
    }
  }
  co_return out;
}

// The text of the last message of each request the fake endpoint received.
std::vector<std::string> last_messages(const fake_openai::FakeOpenAIServer& server) {
  std::vector<std::string> texts;
  for (const auto& request : server.requests()) {
    const auto& last = request.body.at("messages").as_array().back().as_object();
    const auto& content = last.at("content");
    texts.push_back(content.is_string() ? std::string(content.get_string()) : json::serialize(content));
  }
  return texts;
}

class StreamingToolTest : public testing::Test {
 protected:
  void start(const char* script) {
    server_ = std::make_unique<fake_openai::FakeOpenAIServer>(fake_openai::parse_script(json::parse(script)));
    server_->start();
    base_url_ = std::make_unique<fake_openai::ScopedEnv>("OPENAI_BASE_URL", server_->base_url());
  }

  fake_openai::ScopedEnv api_key_{"OPENAI_API_KEY", "sk-test"};
  fake_openai::ScopedEnv default_model_{"DEFAULT_MODEL", std::nullopt};
  std::unique_ptr<fake_openai::FakeOpenAIServer> server_;
  std::unique_ptr<fake_openai::ScopedEnv> base_url_;
};

// The outer model asks the streaming tool, the inner model uses both tools.
constexpr const char* NESTED_SCRIPT = R"([
  {"when": {"last_role": "user", "contains": "time and weather"},
   "tool_calls": [{"name": "langgraph_streaming_tool", "arguments": {"query": "time and weather in Jakarta?"}}]},
  {"when": {"last_role": "user", "contains": "[Time format: "},
   "tool_calls": [{"name": "time_tool", "arguments": {"datetime_format": "%d-%m-%Y"}},
                  {"name": "weather_tool", "arguments": {"city": "Jakarta"}}]},
  {"when": {"last_role": "tool", "contains": "32°C"}, "reply": "Inner: it is warm in Jakarta."},
  {"when": {"last_role": "tool", "contains": "Inner: "}, "reply": "Outer: warm in Jakarta."}
])";

std::shared_ptr<LangGraphReactAgent> outer_agent(std::optional<json::object> tool_configs) {
  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4.1";
  options.tools = tarn_agents::ToolList{std::make_shared<LangGraphStreamingTool>()};
  options.tool_configs = std::move(tool_configs);
  return std::make_shared<LangGraphReactAgent>("outer", "You answer with the streaming tool.", std::move(options));
}

TEST_F(StreamingToolTest, InnerToolEventsReachTheOuterStreamAndTheInnerAnswerIsTheToolResult) {
  start(NESTED_SCRIPT);
  auto agent = outer_agent(json::object{{"langgraph_streaming_tool", json::object{{"time_format", "%d-%m-%Y %H:%M:%S"}}}});
  auto records = aio::run_blocking([&] { return run_stream(agent, "time and weather?", {}); });

  std::vector<std::string> called;
  for (const auto& record : records) {
    if (record.at("event_type") != json::value("tool_call")) continue;
    for (const auto& call : record.at("tool_info").at("tool_calls").as_array()) {
      called.emplace_back(call.at("name").as_string());
    }
  }
  EXPECT_EQ(called, (std::vector<std::string>{"langgraph_streaming_tool", "time_tool", "weather_tool"}));
  EXPECT_EQ(records.back().at("content"), json::value("Outer: warm in Jakarta."));

  auto texts = last_messages(*server_);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], "[Time format: %d-%m-%Y %H:%M:%S] time and weather in Jakarta?");
  EXPECT_EQ(texts[3], "Inner: it is warm in Jakarta.");
  EXPECT_EQ(server_->requests()[1].body.at("model"), json::value("gpt-4o"));
}

TEST_F(StreamingToolTest, ARequestOverrideReplacesTheAgentDefaultAndNoConfigurationUsesTheToolDefault) {
  start(R"({"loop": true, "responses": [
    {"when": {"last_role": "user", "contains": "time and weather"},
     "tool_calls": [{"name": "langgraph_streaming_tool", "arguments": {"query": "what time?"}}]},
    {"when": {"last_role": "user", "contains": "[Time format: "}, "reply": "Inner answer."},
    {"when": {"last_role": "tool"}, "reply": "Outer answer."}]})");
  auto configured = outer_agent(json::object{{"langgraph_streaming_tool", json::object{{"time_format", "%H:%M"}}}});
  tarn_agents::RunArgs args;
  args.metadata = json::object{{"tool_configs", json::object{{"langgraph_streaming_tool",
                                                              json::object{{"time_format", "%Y-%m-%d"}}}}}};
  aio::run_blocking([&] { return run_stream(configured, "time and weather?", args); });
  aio::run_blocking([&] { return run_stream(outer_agent(std::nullopt), "time and weather?", {}); });

  auto texts = last_messages(*server_);
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[1], "[Time format: %Y-%m-%d] what time?");
  EXPECT_EQ(texts[4], "[Time format: %m/%d/%y %H:%M:%S] what time?");
}

TEST_F(StreamingToolTest, TakesTheTaskArgumentOrNoneAndPassesTheInnerRecordsOn) {
  start(R"({"loop": true, "responses": [{"reply": "Inner answer."}]})");
  auto tool = std::make_shared<LangGraphStreamingTool>();
  tarn_agents::inject_config_methods_into_tool(tool, tool->tool_config_schema());

  auto with_task = aio::run_blocking([&] { return collect(tool->arun_streaming({{"task", "hello"}}, {})); });
  auto with_nothing = aio::run_blocking([&] { return collect(tool->arun_streaming({}, {})); });
  ASSERT_FALSE(with_task.empty());
  EXPECT_EQ(with_task.back().at("content"), json::value("Inner answer."));
  EXPECT_EQ(with_task.back().at("is_final"), json::value(true));
  auto texts = last_messages(*server_);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "[Time format: %m/%d/%y %H:%M:%S] hello");
  EXPECT_EQ(texts[1], "[Time format: %m/%d/%y %H:%M:%S] None");
}

TEST_F(StreamingToolTest, AToolNoAgentSetUpFailsBeforeStreamingButStillAnswersPlainly) {
  start(R"({"loop": true, "responses": [{"reply": "Plain answer."}]})");
  auto tool = std::make_shared<LangGraphStreamingTool>();
  EXPECT_THROW(aio::run_blocking([&] { return collect(tool->arun_streaming({{"query", "hi"}}, {})); }),
               common::AttributeError);
  auto output = aio::run_blocking([&] { return tool->ainvoke({{"query", "hi"}}); });
  EXPECT_EQ(output.json(), json::value("Plain answer."));
  EXPECT_EQ(last_messages(*server_), (std::vector<std::string>{"hi"}));
}

TEST_F(StreamingToolTest, TheInnerModelIsTheGivenOneElseDefaultModelElseGpt4o) {
  start(R"({"loop": true, "responses": [{"reply": "ok"}]})");
  auto model_of_inner_request = [&](LangGraphStreamingTool& tool) {
    aio::run_blocking([&] { return tool.ainvoke({{"query", "hi"}}); });
    return std::string(server_->requests().back().body.at("model").as_string());
  };
  LangGraphStreamingTool unset;
  EXPECT_EQ(model_of_inner_request(unset), "gpt-4o");
  fake_openai::ScopedEnv configured("DEFAULT_MODEL", "openai/gpt-4o-mini");
  LangGraphStreamingTool from_environment;
  EXPECT_EQ(model_of_inner_request(from_environment), "gpt-4o-mini");
  LangGraphStreamingTool explicit_model(tarn_agents::ModelArg("openai/gpt-4.1"));
  EXPECT_EQ(model_of_inner_request(explicit_model), "gpt-4.1");
}

}  // namespace
