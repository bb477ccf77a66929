// The invoker against the local fake endpoint: the real client, real HTTP.

#include "tarn_agents/platform/tarn_inference/builder.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"
#include "tarn_agents/platform/tarn_core/event_emitter.hpp"
#include "tarn_agents/platform/tarn_core/stream_event_handler.hpp"
#include "tarn_agents/platform/tarn_inference/openai/detail/api_error.hpp"
#include "tarn_agents/platform/tarn_inference/openai_lm_invoker.hpp"

#include "support/leaked_secret.hpp"
#include "support/log_capture.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents::tarn_inference {
namespace {

namespace json = boost::json;
using fake_openai::ScopedEnv;

// Both script shapes used below go through here: a bare array of steps, or an object whose
// "responses" hold the steps beside settings such as "api_key" and "loop". The text must be valid
// JSON, as json::parse throws on anything else.
fake_openai::Script script(const char* text) { return fake_openai::parse_script(json::parse(text)); }

// Turns on "output_analytics" so that an answer comes back as an LMOutput; without it a text
// answer is a plain std::string and the std::get<LMOutput> calls below would throw. max_retries
// does not count the first attempt: the default of 2 allows up to three requests for one call.
LMInvokerConfig analytics_config(int max_retries = 2, double timeout = 30.0) {
  LMInvokerConfig config;
  config.values["output_analytics"] = true;
  config.retry_config = tarn_core::RetryConfig{max_retries, timeout};
  return config;
}

// Runs the coroutine to its end before returning, so the lambda may capture the parameters by
// reference, and whatever the call throws comes out here for the tests to catch. A null emitter
// asks for a plain call; passing an emitter, even one without handlers, is how the tests ask for a
// streamed one.
LMInvokeResult invoke(BaseLMInvoker& invoker, std::vector<Message> messages,
                      std::shared_ptr<tarn_core::EventEmitter> emitter = nullptr) {
  return aio::run_blocking([&] { return invoker.invoke(messages, emitter); });
}

// Gives a separate tool on each call. The pointer is shared with whoever receives it, which lets
// tests rename the tool after handing it over. The tests write tool results by hand, so what
// matters here is the name, description and schema that reach the request.
chat::ToolPtr weather_tool() {
  return chat::StructuredTool::from_function(
      "get_weather", "Current weather of a city",
      json::object{{"type", "object"},
                   {"properties", json::object{{"city", json::object{{"type", "string"}}}}},
                   {"required", json::array{"city"}}},
      [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> { co_return "Sunny"; });
}

// Keeps the final answer beside the pieces it was streamed in, so a test can check both the
// assembled text and where it was split.
struct Streamed {
  LMOutput output;
  std::vector<std::string> texts;  // the values of the "response" events, in order
};

// Invokes with an event emitter, so the answer is streamed, and collects the
// text events it emitted.
Streamed invoke_streaming(BaseLMInvoker& invoker, std::vector<Message> messages) {
  auto handler = tarn_core::StreamEventHandler::create("test");
  auto emitter = std::make_shared<tarn_core::EventEmitter>(std::vector<tarn_core::EventHandlerPtr>{handler});
  auto result = invoke(invoker, std::move(messages), emitter);
  // The read loop below ends only when the stream has no next item, so the emitter is closed
  // first. The call has already finished by now, and the handler has kept its events until they
  // are read here.
  emitter->close_now();
  // Throws std::bad_variant_access when the invoker was built without "output_analytics", so
  // callers need a config such as the one analytics_config gives.
  Streamed out{std::get<LMOutput>(result), {}};
  // The lambda is a coroutine that uses its captures after suspending. That holds because the
  // lambda object lives until the end of this full expression, and run_blocking returns only once
  // the coroutine is done.
  out.texts = aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
    std::vector<std::string> texts;
    auto items = handler->stream();
    while (auto item = co_await items.next()) {
      auto event = json::parse(*item).as_object();
      // An event of another type fails the test instead of being skipped. It has to be EXPECT: the
      // ASSERT macros expand to a plain return, which a coroutine may not contain.
      EXPECT_EQ(event.at("type"), "response");
      texts.emplace_back(event.at("value").as_string());
    }
    co_return texts;
  });
  return out;
}

// Carries the server's address in the identifier itself, so OPENAI_BASE_URL plays no part and each
// case of a test can have a server of its own. The address contains colons too; the model "m" is
// what follows the last one. No key is given, so it is left to the environment.
LMInvokerPtr compatible_invoker(const fake_openai::FakeOpenAIServer& server, LMInvokerConfig config) {
  return build_lm_invoker("openai-compatible/" + server.base_url() + ":m", {}, config);
}

// Tests call serve before they build an invoker, because the address reaches the "openai" provider
// through OPENAI_BASE_URL. Members are destroyed in reverse order, so both environment settings
// end before the server does.
class OpenAIInvokerTest : public ::testing::Test {
 protected:
  void serve(const char* script_text) {
    server_ = std::make_unique<fake_openai::FakeOpenAIServer>(script(script_text));
    server_->start();
    base_url_ = std::make_unique<ScopedEnv>("OPENAI_BASE_URL", server_->base_url());
  }
  std::unique_ptr<fake_openai::FakeOpenAIServer> server_;
  std::unique_ptr<ScopedEnv> base_url_;
  // Set before each test body runs. A test that needs another key, or none, declares its own
  // ScopedEnv for the same variable; being a local, that one ends before this one.
  ScopedEnv api_key_{"OPENAI_API_KEY", "sk-test"};
};

// Plays a whole tool exchange: the first answer asks for the tool, the test appends the call and
// its result to the conversation, and the second answer uses it. The requests are checked last, as
// the server recorded them.
TEST_F(OpenAIInvokerTest, AnswersAToolCallThenTextWithUsage) {
  serve(R"({"api_key": "sk-test", "responses": [
    {"tool_calls": [{"name": "get_weather", "arguments": {"city": "Paris"}, "id": "call_1"}],
     "usage": {"prompt_tokens": 12, "completion_tokens": 4}},
    {"reply": "It is sunny in Paris.", "usage": {"prompt_tokens": 20, "completion_tokens": 6}}]})");
  auto config = analytics_config();
  // The temperature must reach the request, but the "model" entry must not: the body is expected
  // to name gpt-4o-mini, taken from the identifier.
  config.values["default_hyperparameters"] = json::object{{"temperature", 0.2}, {"model", "ignored"}};
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, config);
  EXPECT_EQ(invoker->model_provider(), ModelProvider::OPENAI);
  invoker->set_tools(chat::Tools{weather_tool()});

  std::vector<Message> conversation{Message::system("Be brief."), Message::user("Weather in Paris?")};
  auto first = invoke(*invoker, conversation);
  // ASSERT rather than EXPECT, since the std::get on the next line would throw if the variant held
  // plain text.
  ASSERT_TRUE(std::holds_alternative<LMOutput>(first));
  const auto& call_turn = std::get<LMOutput>(first);
  ASSERT_EQ(call_turn.tool_calls.size(), 1u);
  EXPECT_EQ(call_turn.tool_calls[0], (ToolCall{"call_1", "get_weather", json::object{{"city", "Paris"}}}));
  EXPECT_EQ(call_turn.token_usage, (TokenUsage{12, 4}));

  // The assistant turn with the call has to come before the result, because the result refers to
  // it by the id "call_1". An API of this kind refuses a tool message that answers no earlier
  // call.
  conversation.push_back(Message::assistant(call_turn.tool_calls));
  conversation.push_back(Message::user(std::vector<ToolResult>{{"call_1", "Sunny"}}));
  auto second = invoke(*invoker, conversation);
  ASSERT_TRUE(std::holds_alternative<LMOutput>(second));
  const auto& answer = std::get<LMOutput>(second);
  EXPECT_EQ(answer.response, "It is sunny in Paris.");
  EXPECT_TRUE(answer.tool_calls.empty());
  EXPECT_EQ(answer.token_usage, (TokenUsage{20, 6}));
  EXPECT_EQ(answer.finish_reason, "stop");
  EXPECT_TRUE(answer.duration.has_value());

  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].headers.get("authorization"), "Bearer sk-test");
  const auto& body = requests[0].body.as_object();
  EXPECT_EQ(body.at("model"), "gpt-4o-mini");
  EXPECT_EQ(body.at("temperature"), 0.2);
  // A plain call leaves the key out altogether rather than sending false.
  EXPECT_FALSE(body.contains("stream"));
  // Boost.JSON compares objects without regard to key order, so this checks the content of the
  // definition and not the order it was written in.
  EXPECT_EQ(body.at("tools"), json::parse(R"([{"type": "function", "function": {"name": "get_weather",
      "description": "Current weather of a city", "parameters": {"type": "object",
      "properties": {"city": {"type": "string"}}, "required": ["city"]}}}])"));
  auto sent = requests[1].body.as_object().at("messages").as_array();
  // System, user, assistant with the call, then the tool result: four messages, so the result is
  // at index 3.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3], json::parse(R"({"role": "tool", "tool_call_id": "call_1", "content": "Sunny"})"));
}

// Both a 429 and a 503 are retried, and the wait can be given in either header, "retry-after-ms"
// or "retry-after". The tiny values keep the test quick. With two retries allowed, the third
// request, 1 + 2, is the last possible one and gets the answer.
TEST_F(OpenAIInvokerTest, RetriesARateLimitedCall) {
  serve(R"([
    {"error": {"status": 429, "message": "Rate limit reached", "type": "requests", "code": "rate_limit_exceeded"},
     "headers": {"retry-after-ms": "5"}},
    {"error": {"status": 503, "message": "Overloaded"}, "headers": {"retry-after": "0"}},
    {"reply": "finally"}])");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), std::string("sk-test"), analytics_config(2));
  auto result = invoke(*invoker, {Message::user("hi")});
  EXPECT_EQ(std::get<LMOutput>(result).response, "finally");
  EXPECT_EQ(server_->requests().size(), 3u);
}

// One retry allows two requests, so the third step is never served. The error that surfaces is the
// one from the last attempt, which is why the two refusals have different messages.
TEST_F(OpenAIInvokerTest, GivesUpAfterTheConfiguredRetries) {
  serve(R"([
    {"error": {"status": 429, "message": "Rate limit reached"}, "headers": {"retry-after-ms": "1"}},
    {"error": {"status": 429, "message": "Rate limit reached again"}, "headers": {"retry-after-ms": "1"}},
    {"reply": "never"}])");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, analytics_config(1));
  try {
    invoke(*invoker, {Message::user("hi")});
    // Reached only when the call did not throw. An exception of another type is not caught here
    // and fails the test through GoogleTest.
    ADD_FAILURE();
  } catch (const openai::ApiError& e) {
    EXPECT_EQ(e.status(), 429);
    EXPECT_EQ(std::string(e.what()), "Error code: 429 - Rate limit reached again");
  }
  EXPECT_EQ(server_->requests().size(), 2u);
}

// The script expects another key than the one sent, so the fake answers 401. Three retries are
// allowed, yet only one request may arrive: sending the same key again cannot help.
TEST_F(OpenAIInvokerTest, UnauthorisedCallSurfacesTheProviderMessageWithoutRetry) {
  serve(R"({"api_key": "sk-right", "responses": [{"reply": "never"}]})");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), std::string("sk-wrong"), analytics_config(3));
  try {
    invoke(*invoker, {Message::user("hi")});
    ADD_FAILURE();
  } catch (const openai::ApiError& e) {
    EXPECT_EQ(e.status(), 401);
    // The fake repeats the key, as some providers do; it goes no further.
    EXPECT_EQ(e.provider_message(), "Incorrect API key provided: [redacted].");
    EXPECT_EQ(e.code(), "invalid_api_key");
  }
  EXPECT_EQ(server_->requests().size(), 1u);
}

// Each chunk of the answer becomes one event, in order and neither merged nor split, while the
// output holds the joined text. Usage is there because the request asks for it: the OpenAI API
// leaves it out of a stream unless "include_usage" is set.
TEST_F(OpenAIInvokerTest, StreamsTextPiecesThroughTheEventEmitter) {
  serve(R"([{"reply": "Hello there, friend.", "chunks": ["Hel", "lo there", ", friend."],
             "usage": {"prompt_tokens": 3, "completion_tokens": 4}}])");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, analytics_config());
  auto streamed = invoke_streaming(*invoker, {Message::user("hi")});
  EXPECT_EQ(streamed.output.response, "Hello there, friend.");
  EXPECT_EQ(streamed.output.token_usage, (TokenUsage{3, 4}));
  EXPECT_EQ(streamed.texts, (std::vector<std::string>{"Hel", "lo there", ", friend."}));
  auto requests = server_->requests();
  const auto& body = requests.at(0).body.as_object();
  EXPECT_EQ(body.at("stream"), true);
  EXPECT_EQ(body.at("stream_options"), json::parse(R"({"include_usage": true})"));
}

TEST_F(OpenAIInvokerTest, StreamedToolCallsAreAssembled) {
  serve(R"([{"tool_calls": [{"name": "a", "arguments": {"x": 1}}, {"name": "b", "arguments": {"y": "two"}}]}])");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, analytics_config());
  // No handler listens; the emitter is there only so that the call is streamed.
  auto emitter = std::make_shared<tarn_core::EventEmitter>();
  auto output = std::get<LMOutput>(invoke(*invoker, {Message::user("go")}, emitter));
  ASSERT_EQ(output.tool_calls.size(), 2u);
  EXPECT_EQ(output.tool_calls[0].name, "a");
  EXPECT_EQ(output.tool_calls[0].args, json::parse(R"({"x": 1})"));
  EXPECT_EQ(output.tool_calls[1].args, json::parse(R"({"y": "two"})"));
  // The script gives the calls no ids, so the test can ask only that they differ. Results are
  // matched to calls by id, so two calls sharing one could not be told apart.
  EXPECT_NE(output.tool_calls[0].id, output.tool_calls[1].id);
}

// The counterpart of analytics_config: with a default config the variant holds the string alone.
TEST_F(OpenAIInvokerTest, WithoutOutputAnalyticsATextAnswerIsPlainText) {
  serve(R"([{"reply": "plain"}])");
  LMInvokerConfig config;
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, config);
  auto result = invoke(*invoker, {Message::user("hi")});
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "plain");
}

TEST_F(OpenAIInvokerTest, ATimedOutCallIsATimeoutError) {
  serve(R"([{"reply": "late", "delay_ms": 3000}])");
  // The answer comes after 3000 ms, far beyond the 0.2 allowed, and with no retries the first
  // timeout ends the call.
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, analytics_config(0, 0.2));
  EXPECT_THROW(invoke(*invoker, {Message::user("hi")}), common::TimeoutError);
}

TEST_F(OpenAIInvokerTest, ToolsRenamedInPlaceAreOfferedUnderTheirNewName) {
  serve(R"([{"reply": "ok"}])");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, analytics_config());
  auto tool = weather_tool();
  invoker->set_tools(chat::Tools{tool});
  // Renamed after set_tools but before the first call, so the name must be read when the request
  // is made and not when the tool is set.
  tool->name = "weather_now";
  invoke(*invoker, {Message::user("hi")});
  auto requests = server_->requests();
  const auto& tools = requests.at(0).body.as_object().at("tools").as_array();
  EXPECT_EQ(tools.at(0).at("function").at("name"), "weather_now");
}

// Each call offers the tools as they are then, also after an earlier call
// described them: a new name, a new description, the schema's keys in
// another order, a tool set again without changes.
TEST_F(OpenAIInvokerTest, ToolsChangedAfterACallAreOfferedAsTheyAreNow) {
  // With "loop" the single response serves every call. The five requests below are, by index: 0
  // the tool as first set, 1 renamed, 2 with a new description, 3 with its schema reordered, 4 set
  // again unchanged.
  serve(R"({"loop": true, "responses": [{"reply": "ok"}]})");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, analytics_config());
  auto tool = weather_tool();
  invoker->set_tools(chat::Tools{tool});
  invoke(*invoker, {Message::user("hi")});
  tool->name = "weather_now";
  invoke(*invoker, {Message::user("hi")});
  tool->description = "The weather now";
  invoke(*invoker, {Message::user("hi")});
  // The same schema with "required" moved to the front. Comparing the old and new objects with ==
  // would find them equal, so a description kept from an earlier call must not be reused on that
  // ground alone.
  tool->args_schema = json::object{{"required", json::array{"city"}},
                                   {"type", "object"},
                                   {"properties", json::object{{"city", json::object{{"type", "string"}}}}}};
  invoke(*invoker, {Message::user("hi")});
  invoker->set_tools(chat::Tools{tool});
  invoke(*invoker, {Message::user("hi")});

  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 5u);
  auto function = [&](std::size_t i) { return requests[i].body.at("tools").at(0).at("function").as_object(); };
  // Looks at the first key because object equality ignores order: "type" comes first before the
  // reordering and "required" after it.
  auto first_key = [&](std::size_t i) { return std::string(function(i).at("parameters").as_object().begin()->key()); };
  EXPECT_EQ(function(0).at("name"), "get_weather");
  EXPECT_EQ(function(1).at("name"), "weather_now");
  EXPECT_EQ(function(1).at("description"), "Current weather of a city");
  EXPECT_EQ(function(2).at("description"), "The weather now");
  EXPECT_EQ(first_key(2), "type");
  EXPECT_EQ(first_key(3), "required");
  EXPECT_EQ(function(4), function(3));
  EXPECT_EQ(first_key(4), "required");
}

// Tools given to a call are offered by that call alone: a call without any
// offers those set on the invoker; given tools changed in place since the
// last call that gave them are described anew.
TEST_F(OpenAIInvokerTest, ToolsGivenToACallReplaceThoseSetForThatCallOnly) {
  serve(R"({"loop": true, "responses": [{"reply": "ok"}]})");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, analytics_config());
  invoker->set_tools(chat::Tools{weather_tool()});
  auto given = weather_tool();
  given->name = "given_weather";
  // Passes the tools as an argument of the call, unlike the invoke helper, which leaves the choice
  // to those set on the invoker.
  auto call_with = [&](const chat::Tools& tools) {
    aio::run_blocking([&] { return invoker->invoke({Message::user("hi")}, tools); });
  };
  call_with(chat::Tools{given});
  // Placed between the two calls that give tools, to show that the first of them left the set
  // tools as they were.
  invoke(*invoker, {Message::user("hi")});
  given->name = "renamed_weather";
  call_with(chat::Tools{given});
  call_with(chat::Tools{});

  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 4u);
  auto name = [&](std::size_t i) { return requests[i].body.at("tools").at(0).at("function").at("name"); };
  EXPECT_EQ(name(0), "given_weather");
  EXPECT_EQ(name(1), "get_weather");
  EXPECT_EQ(name(2), "renamed_weather");
  // An empty list given is no tools at all, not those set.
  EXPECT_FALSE(requests[3].body.as_object().contains("tools"));
  // The tools given to single calls have not changed what the invoker reports as its own.
  EXPECT_EQ(invoker->tool_definitions().at(0).name, "get_weather");
}

// The script's "body" answers a streaming request with one ordinary completion instead of a stream
// of chunks. The invoker still has to give the full answer with its usage, and the emitter gets
// the text as a single event.
TEST_F(OpenAIInvokerTest, AStreamedCallAnsweredWithAWholeCompletionGivesThatAnswer) {
  serve(R"([{"body": {"id": "chatcmpl-1", "object": "chat.completion", "model": "gpt-4o-mini",
    "choices": [{"index": 0, "message": {"role": "assistant", "content": "All at once."}, "finish_reason": "stop"}],
    "usage": {"prompt_tokens": 5, "completion_tokens": 3, "total_tokens": 8}}}])");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, analytics_config());
  auto streamed = invoke_streaming(*invoker, {Message::user("hi")});
  EXPECT_EQ(streamed.output.response, "All at once.");
  EXPECT_EQ(streamed.output.finish_reason, "stop");
  EXPECT_EQ(streamed.output.token_usage, (TokenUsage{5, 3}));
  EXPECT_EQ(streamed.texts, (std::vector<std::string>{"All at once."}));
  EXPECT_EQ(server_->requests().at(0).body.at("stream"), true);
}

// The HTTP status says success here, so the failure shows only in the body: in a whole answer to a
// streamed and to a plain call, and in a stream that has already delivered "Hi". A server per case
// keeps the request counts apart.
TEST(OpenAIInvokerErrors, AnErrorInsideASuccessfulAnswerRaisesTheProviderErrorWithItsCode) {
  struct Case {
    const char* script;
    bool streamed;
  } cases[] = {
      {R"([{"body": {"error": {"message": "Upstream timed out", "type": "server_error", "code": "gateway_timeout"}}}])",
       true},
      {R"([{"body": {"error": {"message": "Upstream timed out", "type": "server_error", "code": "gateway_timeout"}}}])",
       false},
      {R"([{"events": [{"choices": [{"index": 0, "delta": {"content": "Hi"}}]},
                       {"error": {"message": "Upstream timed out", "type": "server_error", "code": "gateway_timeout"}}]}])",
       true},
  };
  for (const auto& c : cases) {
    fake_openai::FakeOpenAIServer server(script(c.script));
    server.start();
    auto invoker = compatible_invoker(server, analytics_config(2));
    auto emitter = c.streamed ? std::make_shared<tarn_core::EventEmitter>() : nullptr;
    try {
      invoke(*invoker, {Message::user("hi")}, emitter);
      ADD_FAILURE() << c.script;
    } catch (const openai::ApiError& e) {
      // No "Error code: ..." prefix, unlike an error that came with a failing HTTP status.
      EXPECT_EQ(std::string(e.what()), "Upstream timed out") << c.script;
      EXPECT_EQ(e.code(), "gateway_timeout") << c.script;
      EXPECT_EQ(e.type(), "server_error") << c.script;
    }
    // Two retries are allowed, but an error found inside an answer is not retried.
    EXPECT_EQ(server.requests().size(), 1u) << c.script;
  }
}

// A stream with no events at all must not pass for an empty answer.
TEST_F(OpenAIInvokerTest, AStreamClosedBeforeAnyChunkIsAConnectionError) {
  serve(R"([{"events": []}])");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, analytics_config());
  try {
    invoke(*invoker, {Message::user("hi")}, std::make_shared<tarn_core::EventEmitter>());
    ADD_FAILURE();
  } catch (const common::ConnectionError& e) {
    EXPECT_NE(std::string(e.what()).find("closed before"), std::string::npos) << e.what();
  }
}

TEST(OpenAIInvokerStream, AStreamCutBeforeItsEndIsAConnectionErrorNotAnAnswer) {
  // A stream that gave a finish reason but no [DONE] (some servers leave it
  // out) is complete; one cut before either is not.
  struct Case {
    const char* script;
    bool complete;
  };
  for (const auto& c : {Case{R"([{"events": [
                               {"choices": [{"index": 0, "delta": {"role": "assistant", "content": "Sunny"}}]},
                               {"choices": [{"index": 0, "delta": {"content": " in Par"}}]}]}])",
                             false},
                        Case{R"([{"events": [
                               {"choices": [{"index": 0, "delta": {"tool_calls": [{"index": 0, "id": "call_1",
                                 "function": {"name": "get_weather", "arguments": "{\"city\""}}]}}]}]}])",
                             false},
                        Case{R"([{"events": [
                               {"choices": [{"index": 0, "delta": {"role": "assistant", "content": "Sunny"}}]},
                               {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}]}])",
                             true}}) {
    fake_openai::FakeOpenAIServer server(script(c.script));
    server.start();
    // No retries, so the outcome of the one scripted stream is the outcome of the call.
    auto invoker = compatible_invoker(server, analytics_config(0));
    try {
      auto output = std::get<LMOutput>(invoke(*invoker, {Message::user("hi")}, std::make_shared<tarn_core::EventEmitter>()));
      // Returning is right only for the complete case and throwing only for the cut ones; the
      // catch block checks the other half. The second case stops inside the arguments of a tool
      // call, which would leave half a JSON text to parse.
      EXPECT_TRUE(c.complete) << c.script;
      EXPECT_EQ(output.response, "Sunny");
      EXPECT_EQ(output.finish_reason, "stop");
    } catch (const common::ConnectionError& e) {
      EXPECT_FALSE(c.complete) << c.script;
      EXPECT_NE(std::string(e.what()).find("ended before the answer was complete"), std::string::npos) << e.what();
    }
  }
}

TEST_F(OpenAIInvokerTest, AKeyEchoedByTheProviderLeavesNeitherInTheErrorNorInTheLog) {
  const std::string key = "sk-proj-echoed-0123456789";
  ScopedEnv echoed_key("OPENAI_API_KEY", key);
  const auto refusal = "Incorrect API key provided: " + key + ". You can find your API key at ...";
  // Three steps for two calls. With one retry, the plain call uses the 429 and then the 401; the
  // streamed call gets the HTML page with status 200.
  json::array steps{json::object{{"error", {{"status", 429}, {"message", refusal}}}, {"headers", {{"retry-after", "0"}}}},
                    json::object{{"error", {{"status", 401}, {"message", refusal}}}},
                    json::object{{"body", "<html>" + key + "</html>"}, {"content_type", "text/html"}}};
  serve(json::serialize(json::array(steps)).c_str());
  tarn_agents::testing::LogCapture logs("tarn_inference");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, analytics_config(1));
  // The refusal (retried once), then a body that is not an answer, shown in part.
  for (bool streamed : {false, true}) {
    try {
      invoke(*invoker, {Message::user("hi")}, streamed ? std::make_shared<tarn_core::EventEmitter>() : nullptr);
      ADD_FAILURE() << "no error";
    } catch (const common::Error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.find(key), std::string::npos) << what;
      // Shows that the provider's text did reach the error with the key replaced. A message that
      // dropped the text altogether would pass the check above.
      EXPECT_NE(what.find("[redacted]"), std::string::npos) << what;
      if (const auto* api = dynamic_cast<const openai::ApiError*>(&e)) {
        EXPECT_EQ(api->provider_message().find(key), std::string::npos);
      }
    }
  }
  // Makes sure something was logged; over an empty log the loop below would pass without checking
  // a line.
  EXPECT_TRUE(logs.has_containing("Retrying request"));
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

// A key echoed in an answer that is no JSON: across the edge of the part an
// error shows (a refusal and an unreadable answer; a cut before redacting
// would leave 9 of its characters), in an address's query
// and inside a base64 header. A key with characters an address escapes.
TEST_F(OpenAIInvokerTest, AKeyEchoedCutEncodedOrInBase64LeavesNoFormInTheErrorOrTheLog) {
  const std::string key = "sk-proj-Edge/0123456789+abcdefXY";
  ScopedEnv echoed_key("OPENAI_API_KEY", key);
  // 491 filler characters put the start of the key 9 characters before position 500. Redacting has
  // to come before cutting: once cut there, the text no longer contains the whole key to search
  // for.
  const std::string across_the_edge = std::string(500 - 9, 'x') + key + " is not valid";
  const std::string in_a_query = "<a href=\"https://provider.test/keys?api_key=" +
                                 tarn_agents::testing::percent_encoded(key) + "&page=1\">refused</a>";
  const std::string in_base64 = "Authorization: Basic " + tarn_agents::testing::base64_encoded("Bearer:" + key);
  json::array steps;
  for (const auto& body : {across_the_edge, in_a_query, in_base64}) {
    // Refused and retried (logged), then refused for good; then a 200 answer that is no completion.
    steps.push_back(json::object{{"body", body}, {"status", 429}, {"content_type", "text/html"},
                                 {"headers", {{"retry-after", "0"}}}});
    steps.push_back(json::object{{"body", body}, {"status", 401}, {"content_type", "text/html"}});
    steps.push_back(json::object{{"body", body}, {"content_type", "text/html"}});
  }
  serve(json::serialize(json::array(steps)).c_str());
  tarn_agents::testing::LogCapture logs("tarn_inference");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, analytics_config(1));
  // Each round uses the three steps of one body: the plain call takes the 429 and the 401, the
  // streamed call the 200 answer. Six calls thus use up nine steps, so the order of the steps and
  // of the two loops must stay matched.
  for (int round = 0; round < 3; ++round) {
    for (bool streamed : {false, true}) {
      try {
        invoke(*invoker, {Message::user("hi")}, streamed ? std::make_shared<tarn_core::EventEmitter>() : nullptr);
        ADD_FAILURE() << "no error";
      } catch (const common::Error& e) {
        const std::string what = e.what();
        EXPECT_EQ(tarn_agents::testing::leaked_form(what, key), "") << what;
        EXPECT_NE(what.find("[redacted"), std::string::npos) << what;  // the marker's end may be past the cut
        if (const auto* api = dynamic_cast<const openai::ApiError*>(&e)) {
          EXPECT_EQ(tarn_agents::testing::leaked_form(api->provider_message(), key), "");
        }
      }
    }
  }
  EXPECT_TRUE(logs.has_containing("Retrying request"));
  for (const auto& line : logs.lines()) EXPECT_EQ(tarn_agents::testing::leaked_form(line, key), "") << line;
}

// A refusal arrives in its own field of the delta, with no content, and is treated as the answer's
// text. The opening chunk, with null content and an empty refusal, gives no event, so only two
// pieces are expected.
TEST_F(OpenAIInvokerTest, StreamedRefusalReachesTheEventEmitter) {
  serve(R"([{"events": [
    {"choices": [{"index": 0, "delta": {"role": "assistant", "content": null, "refusal": ""}}]},
    {"choices": [{"index": 0, "delta": {"refusal": "I can't"}}]},
    {"choices": [{"index": 0, "delta": {"refusal": " help with that."}}]},
    {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]},
    "[DONE]"]}])");
  auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, analytics_config());
  auto streamed = invoke_streaming(*invoker, {Message::user("something bad")});
  EXPECT_EQ(streamed.output.response, "I can't help with that.");
  EXPECT_EQ(streamed.texts, (std::vector<std::string>{"I can't", " help with that."}));
}

TEST_F(OpenAIInvokerTest, AChunkWithInvalidUtf8DoesNotEndTheStream) {
  auto scripted = script(R"([{"events": [
    {"choices": [{"index": 0, "delta": {"content": "Hello "}}]},
    {"choices": [{"index": 0, "delta": {"content": "BAD"}}]},
    {"choices": [{"index": 0, "delta": {"content": " world"}}]},
    {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]},
    "[DONE]"]}])");
  // The bytes go in after parsing, because Boost.JSON refuses invalid UTF-8 in the script itself.
  // The events are kept as text, so the placeholder can be swapped in place.
  auto& bad_chunk = scripted.steps.at(0).events->at(1);
  bad_chunk.replace(bad_chunk.find("BAD"), 3, "\xff\xfe");
  // serve takes only script text, so the server is set up by hand. OPENAI_BASE_URL is not set for
  // it, hence the invoker that has the address in its identifier.
  server_ = std::make_unique<fake_openai::FakeOpenAIServer>(std::move(scripted));
  server_->start();
  auto invoker = compatible_invoker(*server_, analytics_config());
  auto streamed = invoke_streaming(*invoker, {Message::user("hi")});
  // Each invalid byte reads as U+FFFD, so every text handed on stays valid UTF-8.
  EXPECT_EQ(streamed.output.response, "Hello \uFFFD\uFFFD world");
  EXPECT_EQ(streamed.output.finish_reason, "stop");
  EXPECT_EQ(streamed.texts, (std::vector<std::string>{"Hello ", "\uFFFD\uFFFD", " world"}));
}

TEST_F(OpenAIInvokerTest, ACallersStreamOptionsReplaceTheDefault) {
  serve(R"({"loop": true, "responses": [{"reply": "ok"}]})");
  struct Case {
    const char* stream_options;  // the hyperparameter; nullptr: not given
    const char* sent;            // what the streamed request carries; nullptr: nothing
  } cases[] = {
      {nullptr, R"({"include_usage": true})"},
      {R"({"include_usage": false})", R"({"include_usage": false})"},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    auto config = analytics_config();
    json::object hyperparameters{{"temperature", 0}};
    if (c.stream_options) hyperparameters["stream_options"] = json::parse(c.stream_options);
    config.values["default_hyperparameters"] = hyperparameters;
    auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, config);
    invoke_streaming(*invoker, {Message::user("hi")});
    invoke(*invoker, {Message::user("hi")});
    auto requests = server_->requests();
    // The one server records the requests of all cases, so the last two belong to this one. In the
    // second case there are four in all: index 2 is the streamed call and 3 the plain one.
    const auto& streamed_body = requests.at(requests.size() - 2).body.as_object();
    if (c.sent) {
      EXPECT_EQ(streamed_body.at("stream_options"), json::parse(c.sent)) << c.sent;
    } else {
      EXPECT_FALSE(streamed_body.contains("stream_options"));
    }
    // The OpenAI API accepts "stream_options" only together with "stream", so a plain call must
    // leave it out even when the caller gave it.
    EXPECT_FALSE(requests.back().body.as_object().contains("stream_options"));
  }
}

TEST_F(OpenAIInvokerTest, ToolChoiceIsSentOnlyWithTools) {
  serve(R"({"loop": true, "responses": [{"reply": "ok"}]})");
  auto config = analytics_config();
  // The OpenAI API refuses these two settings in a request without tools, so as defaults they have
  // to be held back until tools are offered.
  config.values["default_hyperparameters"] = json::object{{"tool_choice", "auto"}, {"parallel_tool_calls", false}};
  for (bool with_tools : {false, true}) {
    auto invoker = build_lm_invoker(std::string("openai/gpt-4o-mini"), {}, config);
    if (with_tools) invoker->set_tools(chat::Tools{weather_tool()});
    invoke(*invoker, {Message::user("hi")});
    invoke_streaming(*invoker, {Message::user("hi")});
    auto requests = server_->requests();
    // The latest two requests are the plain and the streamed call of this round; both must follow
    // the same rule.
    for (std::size_t i = requests.size() - 2; i < requests.size(); ++i) {
      const auto& body = requests[i].body.as_object();
      EXPECT_EQ(body.contains("tools"), with_tools);
      EXPECT_EQ(body.contains("tool_choice"), with_tools);
      EXPECT_EQ(body.contains("parallel_tool_calls"), with_tools);
    }
  }
}

TEST(OpenAICompatibleInvoker, UsesTheBaseAddressOfTheIdentifier) {
  // The script names the key it expects, so getting the reply also shows that the key was sent.
  fake_openai::FakeOpenAIServer server(script(R"({"api_key": "dk-1", "responses": [{"reply": "compatible"}]})"));
  server.start();
  auto id = "openai-compatible/" + server.base_url() + ":deepseek-chat";
  auto invoker = build_lm_invoker(id, std::string("dk-1"), analytics_config());
  EXPECT_EQ(invoker->model_provider(), ModelProvider::OPENAI_COMPATIBLE);
  EXPECT_EQ(std::get<LMOutput>(invoke(*invoker, {Message::user("hi")})).response, "compatible");
  EXPECT_EQ(server.requests().at(0).body.at("model"), "deepseek-chat");
}

// Reads the header prepared on the client and makes no request, since some of the addresses are
// real services. A local address uses the generic key, the two known hosts use their own
// variables, and an explicit key wins over the environment.
TEST(OpenAICompatibleInvoker, ReadsTheKeyOfItsServiceByTheCredentialsManagersRule) {
  ScopedEnv generic("OPENAI_COMPATIBLE_API_KEY", "oc-generic"), deepseek("DEEPSEEK_API_KEY", "ds-key"),
      groq("GROQ_DEEPSEEK_API_KEY", "gq-key");
  struct Case {
    std::string base;
    Credentials credentials;
    std::optional<std::string> authorization;
  };
  const std::vector<Case> cases{
      {"http://127.0.0.1:8000/v1", {}, "Bearer oc-generic"},
      {"https://api.deepseek.com/v1", {}, "Bearer ds-key"},
      {"https://api.groq.com/openai/v1", {}, "Bearer gq-key"},
      {"https://api.deepseek.com/v1", std::string("explicit-key"), "Bearer explicit-key"},
  };
  for (const auto& c : cases) {
    auto invoker = build_lm_invoker("openai-compatible/" + c.base + ":m", c.credentials, analytics_config());
    auto& openai_invoker = dynamic_cast<OpenAILMInvoker&>(*invoker);
    EXPECT_EQ(openai_invoker.client().endpoint().headers.get("Authorization"), c.authorization) << c.base;
  }
  // Removes the generic variable set above. Without any key there must be no Authorization header
  // at all, rather than a "Bearer" with nothing after it.
  ScopedEnv none("OPENAI_COMPATIBLE_API_KEY", std::nullopt);
  auto keyless = build_lm_invoker("openai-compatible/http://127.0.0.1:8000/v1:m", {}, analytics_config());
  EXPECT_EQ(dynamic_cast<OpenAILMInvoker&>(*keyless).client().endpoint().headers.get("Authorization"), std::nullopt);
}

TEST(AzureOpenAIInvoker, CallsTheDeploymentAddressWithTheApiKeyHeader) {
  fake_openai::FakeOpenAIServer server(script(R"({"api_key": "az-1", "responses": [{"reply": "azure"}]})"));
  server.start();
  // Built from the port alone instead of base_url, because the Azure path begins at the root of
  // the host: /openai/deployments/, then the deployment name from the ModelId.
  auto endpoint = "http://127.0.0.1:" + std::to_string(server.port());
  ModelId id{ModelProvider::AZURE_OPENAI, "gpt4o-deploy", endpoint};
  auto invoker = build_lm_invoker(id, json::object{{"api_key", "az-1"}, {"api_version", "2024-06-01"}},
                                  analytics_config());
  EXPECT_EQ(std::get<LMOutput>(invoke(*invoker, {Message::user("hi")})).response, "azure");
  auto request = server.requests().at(0);
  EXPECT_EQ(request.path, "/openai/deployments/gpt4o-deploy/chat/completions");
  EXPECT_EQ(request.query, "api-version=2024-06-01");
  EXPECT_EQ(request.headers.get("api-key"), "az-1");
  // Azure takes the key in "api-key", so the bearer header of the other providers must not be sent
  // as well.
  EXPECT_FALSE(request.headers.contains("authorization"));
}

// The cases sit on both sides of the change: 2024-08-01-preview is the latest version listed
// without the option and 2024-09-01-preview the earliest with it. The call is streamed and
// answered either way; only "stream_options" differs.
TEST(AzureOpenAIInvoker, StreamsWithUsageOnlyWhereTheApiVersionAcceptsIt) {
  struct Case {
    const char* api_version;
    bool sends_stream_options;
  } cases[] = {
      {"2024-06-01", false},
      {"2024-08-01-preview", false},
      {"2023-05-15", false},
      {"2024-09-01-preview", true},
      {"2024-10-21", true},
      {"2025-04-01-preview", true},
  };
  for (const auto& c : cases) {
    fake_openai::FakeOpenAIServer server(script(R"([{"reply": "azure"}])"));
    server.start();
    ModelId id{ModelProvider::AZURE_OPENAI, "gpt4o-deploy", "http://127.0.0.1:" + std::to_string(server.port())};
    auto invoker = build_lm_invoker(id, json::object{{"api_key", "az-1"}, {"api_version", c.api_version}},
                                    analytics_config());
    EXPECT_EQ(invoke_streaming(*invoker, {Message::user("hi")}).output.response, "azure");
    auto body = server.requests().at(0).body.as_object();
    EXPECT_EQ(body.at("stream"), true);
    EXPECT_EQ(body.contains("stream_options"), c.sends_stream_options) << c.api_version;
  }
}

TEST(Builder, RefusesWhatItCannotBuild) {
  // Without this, a key in the environment of the machine running the tests would let the second
  // build below succeed.
  ScopedEnv no_key("OPENAI_API_KEY", std::nullopt);
  EXPECT_THROW(build_lm_invoker(std::string("not-an-id")), common::ValueError);
  EXPECT_THROW(build_lm_invoker(std::string("openai/gpt-4o-mini")), common::ValueError);
  // A line break would end the header that carries the key and begin another, so such a key is
  // refused when the invoker is built.
  EXPECT_THROW(build_lm_invoker(std::string("openai/gpt-4o-mini"), std::string("sk\r\nX-Evil: 1")),
               common::ValueError);
  // Every provider builds; an unknown provider or a malformed identifier is
  // a ValueError naming the identifier, before any request.
  for (const char* id : {"mistral/large", "anthropic", "google/", "openai-compatible/no-address", "/gpt-4o"}) {
    try {
      // A key is passed so that a missing one cannot be the cause of the error.
      build_lm_invoker(std::string(id), std::string("key"));
      ADD_FAILURE() << id;
    } catch (const common::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(id), std::string::npos) << e.what();
    }
  }
}

TEST(Builder, AReplacementBuilderReceivesTheArgumentsAndIsRemovedAfterItsScope) {
  // Optionals, so that a builder that never ran can be told from one that ran with default
  // arguments. They are declared outside the block because they are read after the replacement is
  // gone.
  std::optional<LMInvokerConfig> seen_config;
  std::optional<Credentials> seen_credentials;
  auto tool = weather_tool();
  {
    ScopedLMInvokerBuilder scoped([&](const ModelIdInput& id, const Credentials& credentials,
                                      const LMInvokerConfig& config) -> LMInvokerPtr {
      EXPECT_EQ(std::get<std::string>(id), "openai/gpt-4o");
      seen_credentials = credentials;
      seen_config = config;
      // The default builder gives an invoker or throws, so a null result coming back from
      // build_lm_invoker shows that the replacement answered.
      return nullptr;
    });
    LMInvokerConfig config = analytics_config(5, 240.0);
    config.tools = {tool};
    EXPECT_EQ(build_lm_invoker(std::string("openai/gpt-4o"), std::string("sk-1"), config), nullptr);
  }
  ASSERT_TRUE(seen_config);
  EXPECT_EQ(std::get<std::string>(*seen_credentials), "sk-1");
  EXPECT_EQ(seen_config->retry_config, (tarn_core::RetryConfig{5, 240.0}));
  // Compares pointers: the config hands on the very same tool, not a copy of it.
  EXPECT_EQ(seen_config->tools.at(0), tool);
  EXPECT_EQ(seen_config->values.at("output_analytics"), true);
  // With the key unset the default builder throws, where the replacement would have returned null;
  // that difference tells which of them ran.
  ScopedEnv no_key("OPENAI_API_KEY", std::nullopt);
  EXPECT_THROW(build_lm_invoker(std::string("openai/gpt-4o")), common::ValueError);  // the default is back
}

}  // namespace
}  // namespace tarn_agents::tarn_inference
