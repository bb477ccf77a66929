// The scripted endpoint itself: step choice by "when", reuse with "loop",
// refusal of an unscripted request, streamed tool arguments, and an address
// nobody listens on.

#include "tarn_agents/platform/tarn_inference/builder.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/tarn_inference/openai/detail/api_error.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents::tarn_inference {
namespace {

namespace json = boost::json;

std::string answer_of(BaseLMInvoker& invoker, std::vector<Message> messages) {
  auto result = aio::run_blocking([&] { return invoker.invoke(messages); });
  const auto& output = std::get<LMOutput>(result);
  return output.tool_calls.empty() ? output.response : "call:" + output.tool_calls.at(0).name;
}

LMInvokerConfig config(int max_retries = 0) {
  LMInvokerConfig c;
  c.values["output_analytics"] = true;
  c.retry_config = tarn_core::RetryConfig{max_retries, 10.0};
  return c;
}

TEST(FakeEndpoint, StepsAreChosenByTheLastMessageAndReusedWhenLooping) {
  fake_openai::FakeOpenAIServer server(fake_openai::parse_script(json::parse(R"({"loop": true, "responses": [
    {"when": {"last_role": "user", "contains": "weather"}, "tool_calls": [{"name": "get_weather"}]},
    {"when": {"last_role": "tool"}, "reply": "Sunny."},
    {"when": {"last_role": "user"}, "reply": "Hello."}]})")));
  server.start();
  auto invoker = build_lm_invoker("openai-compatible/" + server.base_url() + ":m", {}, config());
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(answer_of(*invoker, {Message::user("hi")}), "Hello.");
    EXPECT_EQ(answer_of(*invoker, {Message::user("the weather?")}), "call:get_weather");
    EXPECT_EQ(answer_of(*invoker, {Message::user("the weather?"),
                                   Message::assistant(std::vector<ToolCall>{{"c1", "get_weather", {}}}),
                                   Message::user(std::vector<ToolResult>{{"c1", "sunny"}})}),
              "Sunny.");
  }
}

TEST(FakeEndpoint, AnUnscriptedRequestIsRefusedWithoutRetry) {
  fake_openai::FakeOpenAIServer server(fake_openai::parse_script(json::parse(R"([{"reply": "only one"}])")));
  server.start();
  auto invoker = build_lm_invoker("openai-compatible/" + server.base_url() + ":m", {}, config(3));
  EXPECT_EQ(answer_of(*invoker, {Message::user("1")}), "only one");
  EXPECT_THROW(answer_of(*invoker, {Message::user("2")}), openai::ApiError);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.remaining_steps(), 0u);
}

TEST(FakeEndpoint, ScriptsAreCheckedWhenRead) {
  for (const char* bad : {R"([{"reply": 1}])", R"([{"reply": "a", "error": {"message": "b"}}])",
                          R"([{"tool_calls": []}])", R"({"responses": [], "loop": "yes"})",
                          R"([{"error": {"status": 200, "message": "x"}}])", R"([{"reply": "a", "events": []}])",
                          R"([{"events": "data"}])", R"([{"body": "x", "content_type": 3}])"}) {
    EXPECT_THROW(fake_openai::parse_script(json::parse(bad)), common::ValidationError) << bad;
  }
}

TEST(FakeEndpoint, StreamedToolArgumentsAreCutBetweenCharacters) {
  for (const char* value : {"\u00e9\u00e9\u00e9\u00e9\u00e9", "a\U0001F600\U0001F600\U0001F600",
                            "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"}) {
    json::object call{{"name", "f"}, {"arguments", json::object{{"q", value}}}};
    fake_openai::FakeOpenAIServer server(
        fake_openai::parse_script(json::array{json::object{{"tool_calls", json::array{call}}}}));
    server.start();
    auto response = net::BlockingClient().post(server.base_url() + "/chat/completions",
                                               R"({"model": "m", "messages": [], "stream": true})",
                                               net::Headers{{"Content-Type", "application/json"}});
    std::istringstream lines(response.body);
    int data_lines = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("data:", 0) != 0) continue;
      ++data_lines;
      EXPECT_TRUE(common::utf8_is_valid(line)) << value;
    }
    EXPECT_GT(data_lines, 3) << value;
  }
}

TEST(ConnectionFailure, IsRetriedThenReported) {
  std::string address;
  {
    fake_openai::FakeOpenAIServer server(fake_openai::parse_script(json::array{}));
    server.start();
    address = server.base_url();
  }  // nobody listens there any more
  auto invoker = build_lm_invoker("openai-compatible/" + address + ":m", {}, config(1));
  EXPECT_THROW(answer_of(*invoker, {Message::user("hi")}), common::ConnectionError);
}

}  // namespace
}  // namespace tarn_agents::tarn_inference
