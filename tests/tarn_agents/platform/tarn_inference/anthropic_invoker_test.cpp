// The Messages API request an Anthropic invoker sends: system prompt apart,
// tools with input schemas, tool calls and results as blocks, turns of one
// role merged, images as image blocks, a tool loop's thinking given back
// first in its turn; and the key it needs.

#include "fakes/scripted/provider_cases.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>

namespace tarn_agents::tarn_inference::testing {
namespace {

TEST(AnthropicInvoker, SendsTheConversationAsMessagesApiBlocks) {
  fake_scripted::ScriptedServer server(fake_openai::parse_script(json::parse(R"([{"reply": "ok"}])")),
                                       fake_anthropic::wire());
  server.start();
  auto config = config_with(0);
  config.values["default_hyperparameters"] = json::object{{"temperature", 0.2}, {"max_tokens", 100}};
  config.values["tools"] = json::array{json::object{
      {"name", "get_weather"}, {"description", "Weather"}, {"parameters", json::object{{"type", "object"}}}}};
  auto invoker = anthropic_case().build(server.base_url(), config);
  invoke_plain(*invoker, {Message::system("Be brief."), Message::system("Use tools."),
                          Message::user(json::array{"Look:", json::object{{"type", "image_url"},
                                                                          {"image_url", "data:image/png;base64,AAAA"}}}),
                          Message::user("Weather in Paris?"),
                          Message::assistant(std::vector<ToolCall>{{"c1", "get_weather", {{"city", "Paris"}}}}),
                          Message::user(std::vector<ToolResult>{{"c1", "Sunny"}})});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.get("x-api-key"), "sk-ant-test");
  EXPECT_EQ(requests[0].headers.get("anthropic-version"), "2023-06-01");
  const auto expected = json::parse(R"({
    "model": "claude-sonnet-4-5", "max_tokens": 100, "system": "Be brief.\n\nUse tools.",
    "messages": [
      {"role": "user", "content": [
        {"type": "text", "text": "Look:"},
        {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "AAAA"}},
        {"type": "text", "text": "Weather in Paris?"}]},
      {"role": "assistant", "content": [{"type": "tool_use", "id": "c1", "name": "get_weather", "input": {"city": "Paris"}}]},
      {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "c1", "content": "Sunny"}]}],
    "temperature": 0.2,
    "tools": [{"name": "get_weather", "description": "Weather", "input_schema": {"type": "object"}}]})");
  EXPECT_EQ(requests[0].body, expected);
}

TEST(AnthropicInvoker, ThinkingBlocksGoBackFirstInTheirTurnWithTheirSignatures) {
  for (bool streamed : {false, true}) {
    fake_scripted::ScriptedServer server(fake_openai::parse_script(json::parse(R"([
      {"when": {"last_role": "user"},
       "thinking": [{"thinking": "The weather needs the tool.", "signature": "sig-1"}, {"redacted": "opaque-2"}],
       "tool_calls": [{"name": "get_weather", "arguments": {"city": "Paris"}, "id": "toolu_1"}]},
      {"when": {"last_role": "tool"}, "reply": "Sunny."}])")),
                                         fake_anthropic::wire());
    server.start();
    auto config = config_with(0);
    config.values["default_hyperparameters"] = json::object{{"thinking", {{"type", "enabled"}, {"budget_tokens", 1024}}}};
    auto invoker = anthropic_case().build(server.base_url(), config);
    auto ask = [&](std::vector<Message> messages) {
      return streamed ? invoke_streaming(*invoker, std::move(messages)).output : invoke_plain(*invoker, std::move(messages));
    };
    std::vector<Message> history{Message::user("Weather in Paris?")};
    auto calls = ask(history);
    const auto thinking = json::parse(R"([
      {"type": "thinking", "thinking": "The weather needs the tool.", "signature": "sig-1"},
      {"type": "redacted_thinking", "data": "opaque-2"}])");
    ASSERT_EQ(calls.reasoning.size(), 2u);
    EXPECT_EQ(calls.reasoning[0], (json::object{{"anthropic", thinking.at(0)}})) << streamed;
    EXPECT_EQ(calls.reasoning[1], (json::object{{"anthropic", thinking.at(1)}})) << streamed;
    EXPECT_TRUE(calls.response.empty());
    history.push_back(Message::assistant(calls.tool_calls, calls.reasoning));
    history.push_back(Message::user(std::vector<ToolResult>{{calls.tool_calls[0].id, "Sunny"}}));
    EXPECT_EQ(ask(history).response, "Sunny.") << streamed;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto expected = thinking.as_array();
    expected.push_back(json::object{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "get_weather"}, {"input", {{"city", "Paris"}}}});
    EXPECT_EQ(requests[1].body.at("messages").at(1), (json::object{{"role", "assistant"}, {"content", expected}}));
  }
}

TEST(AnthropicInvoker, NeedsAKeyBeforeAnyRequest) {
  fake_openai::ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
  try {
    build_lm_invoker("anthropic/claude-sonnet-4-5");
    FAIL() << "built without a key";
  } catch (const common::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("ANTHROPIC_API_KEY"), std::string::npos) << e.what();
  }
  fake_openai::ScopedEnv key("ANTHROPIC_API_KEY", "sk-from-env");
  auto invoker = build_lm_invoker("anthropic/claude-sonnet-4-5");
  EXPECT_EQ(invoker->model_provider(), ModelProvider::ANTHROPIC);
  EXPECT_THROW(build_lm_invoker("anthropic/claude-sonnet-4-5", std::string("sk\r\nX: y")), common::ValueError);
}

}  // namespace
}  // namespace tarn_agents::tarn_inference::testing
