// What every provider with a wire of its own does alike, checked against its
// scripted fake: text, tool calls and usage, plain and streamed, in the
// invoker's one vocabulary; the shared retry policy; the provider's error
// message; malformed streams as errors, never a crash or a hang.

#include "fakes/scripted/provider_cases.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_inference/transport/api_error.hpp"

#include <boost/json/parse.hpp>

#include <chrono>

namespace tarn_agents::tarn_inference::testing {
namespace {

class ProviderConformance : public ::testing::TestWithParam<ProviderCase> {
 protected:
  LMInvokerPtr serve(const char* script, LMInvokerConfig config = config_with(0)) {
    server_ = std::make_unique<fake_scripted::ScriptedServer>(fake_openai::parse_script(json::parse(script)),
                                                              GetParam().wire());
    server_->start();
    return GetParam().build(server_->base_url(), config);
  }

  // The requests to the model (a service account's token requests apart).
  std::size_t model_requests() const {
    std::size_t n = 0;
    for (const auto& request : server_->requests()) n += request.path != "/token";
    return n;
  }

  std::unique_ptr<fake_scripted::ScriptedServer> server_;
};

const std::vector<Message> WEATHER_QUESTION{Message::system("Answer briefly."), Message::user("Weather in Paris?")};

std::vector<Message> after_tool_round() {
  auto messages = WEATHER_QUESTION;
  messages.push_back(Message::assistant(std::vector<ToolCall>{{"call_7", "get_weather", {{"city", "Paris"}}}}));
  messages.push_back(Message::user(std::vector<ToolResult>{{"call_7", "Sunny"}}));
  return messages;
}

constexpr const char* WEATHER_SCRIPT = R"({"loop": true, "responses": [
  {"when": {"last_role": "user"}, "tool_calls": [{"name": "get_weather", "arguments": {"city": "Paris"}, "id": "call_7"}],
   "usage": {"prompt_tokens": 12, "completion_tokens": 4}},
  {"when": {"last_role": "tool", "contains": "Sunny"}, "reply": "Sunny in Paris today.",
   "usage": {"prompt_tokens": 20, "completion_tokens": 6}}]})";

void expect_tool_call(const LMOutput& output) {
  ASSERT_EQ(output.tool_calls.size(), 1u);
  EXPECT_EQ(output.tool_calls[0].id, "call_7");
  EXPECT_EQ(output.tool_calls[0].name, "get_weather");
  EXPECT_EQ(output.tool_calls[0].args, (json::object{{"city", "Paris"}}));
  EXPECT_EQ(output.finish_reason, "tool_calls");
  EXPECT_EQ(output.token_usage, (TokenUsage{12, 4}));
}

TEST_P(ProviderConformance, PlainToolRoundWithUsage) {
  auto invoker = serve(WEATHER_SCRIPT);
  expect_tool_call(invoke_plain(*invoker, WEATHER_QUESTION));
  auto answer = invoke_plain(*invoker, after_tool_round());
  EXPECT_EQ(answer.response, "Sunny in Paris today.");
  EXPECT_TRUE(answer.tool_calls.empty());
  EXPECT_EQ(answer.finish_reason, "stop");
  EXPECT_EQ(answer.token_usage, (TokenUsage{20, 6}));
}

TEST_P(ProviderConformance, StreamedToolRoundEmitsTheTextAsItArrives) {
  auto invoker = serve(WEATHER_SCRIPT);
  auto call = invoke_streaming(*invoker, WEATHER_QUESTION);
  expect_tool_call(call.output);
  EXPECT_TRUE(call.texts.empty());
  auto answer = invoke_streaming(*invoker, after_tool_round());
  EXPECT_EQ(answer.output.response, "Sunny in Paris today.");
  EXPECT_EQ(answer.texts, (std::vector<std::string>{"Sunny ", "in ", "Paris ", "today."}));
  EXPECT_EQ(answer.output.finish_reason, "stop");
  EXPECT_EQ(answer.output.token_usage, (TokenUsage{20, 6}));
}

TEST_P(ProviderConformance, RateLimitIsRetriedAfterTheWaitTheProviderAsksFor) {
  constexpr const char* script = R"([
    {"error": {"status": 429, "message": "Slow down"}, "headers": {"retry-after": "0"}},
    {"error": {"status": 503, "message": "Busy"}},
    {"reply": "Done."}])";
  for (bool streamed : {false, true}) {
    auto invoker = serve(script, config_with(2));
    auto output = streamed ? invoke_streaming(*invoker, {Message::user("hi")}).output
                           : invoke_plain(*invoker, {Message::user("hi")});
    EXPECT_EQ(output.response, "Done.");
    EXPECT_EQ(model_requests(), 3u);
  }
}

TEST_P(ProviderConformance, AFinalRefusalCarriesTheProviderMessage) {
  struct Case {
    const char* script;
    int max_retries;
    int status;
    std::size_t requests;
  };
  for (const auto& c : {Case{R"([{"error": {"status": 400, "message": "messages: bad block"}}])", 3, 400, 1},
                        Case{R"([{"error": {"status": 429, "message": "Slow down"}, "headers": {"retry-after": "0"}},
                                 {"error": {"status": 429, "message": "Slow down"}, "headers": {"retry-after": "0"}}])",
                             1, 429, 2}}) {
    auto invoker = serve(c.script, config_with(c.max_retries));
    try {
      invoke_plain(*invoker, {Message::user("hi")});
      ADD_FAILURE() << "no error for " << c.script;
    } catch (const transport::ApiError& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_NE(std::string(e.what()).find(c.status == 400 ? "messages: bad block" : "Slow down"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(model_requests(), c.requests);
  }
}

TEST_P(ProviderConformance, NoRetryStartsAfterTheTimeOut) {
  auto invoker = serve(R"({"loop": true, "responses": [{"reply": "late", "delay_ms": 3000}]})", config_with(5, 0.3));
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(invoke_plain(*invoker, {Message::user("hi")}), common::TimeoutError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_LE(model_requests(), 2u);
}

TEST_P(ProviderConformance, MalformedStreamsFailThroughTheErrorPath) {
  const auto& provider = GetParam();
  // Built here rather than read from JSON: the bodies may be binary.
  auto serve_body = [&](const std::string& body) {
    fake_openai::Script script;
    fake_openai::Step step;
    step.body = body;
    step.content_type = provider.stream_content_type;
    script.steps.push_back(step);
    server_ = std::make_unique<fake_scripted::ScriptedServer>(script, provider.wire());
    server_->start();
    return provider.build(server_->base_url(), config_with(0));
  };
  auto invoker = serve_body(provider.cut_stream);
  EXPECT_THROW(invoke_streaming(*invoker, {Message::user("hi")}), common::ConnectionError);
  invoker = serve_body(provider.unreadable_stream);
  EXPECT_THROW(invoke_streaming(*invoker, {Message::user("hi")}), common::ValueError);
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderConformance, ::testing::ValuesIn(provider_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarn_agents::tarn_inference::testing
