// Bedrock: the event-stream framing with both checksums, exceptions inside
// a stream, the Converse request, signing (a model id with ':' included,
// temporary keys, a wrong secret) and the credentials it refuses.

#include <boost/json/parse.hpp>

#include <chrono>

#include "fakes/scripted/provider_cases.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_inference/bedrock/converse_reader.hpp"
#include "tarn_agents/platform/tarn_inference/bedrock/detail/sigv4_signer.hpp"
#include "tarn_agents/platform/tarn_inference/transport/api_error.hpp"

namespace tarn_agents::tarn_inference::testing {
namespace {

using fake_openai::ScopedEnv;

// The signer against the "get-vanilla" cases of AWS's SigV4 test suite: the
// headers it adds, the query sorted, the Authorization header as published.
TEST(BedrockSigner, SignsThePublishedVanillaRequests) {
  namespace bedrock = tarn_agents::tarn_inference::bedrock;
  const bedrock::SigningKeys keys{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  const auto at = std::chrono::system_clock::from_time_t(1440938160);  // 2015-08-30T12:36:00Z
  struct Case {
    const char* url;
    const char* signature;
  };
  const Case cases[] = {
      {"https://example.amazonaws.com/", "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"https://example.amazonaws.com/?Param2=value2&Param1=value1",
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
  };
  for (const auto& c : cases) {
    tarn_agents::net::Request request("GET", c.url);
    bedrock::sign_sigv4(request, keys, {"us-east-1", "service"}, at);
    EXPECT_EQ(request.headers.get("Host"), "example.amazonaws.com");
    EXPECT_EQ(request.headers.get("X-Amz-Date"), "20150830T123600Z");
    EXPECT_EQ(request.headers.get("Authorization"),
              std::string("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                          "SignedHeaders=host;x-amz-date, Signature=") +
                  c.signature)
        << c.url;
  }
  tarn_agents::net::Request unreadable("GET", "not an address");
  EXPECT_THROW(bedrock::sign_sigv4(unreadable, keys, {"us-east-1", "service"}, at), tarn_agents::common::ValueError);
}

TEST(BedrockEventStream, MessagesAreReadWhateverTheChunking) {
  auto first = bedrock_event("messageStart", R"({"role":"assistant"})");
  auto second = bedrock_event("messageStop", R"({"stopReason":"end_turn"})");
  auto bytes = first + second;
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, bytes.size()}) {
    bedrock::EventStreamDecoder decoder;
    std::vector<bedrock::EventMessage> messages;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      decoder.feed(std::string_view(bytes).substr(at, chunk));
      while (auto message = decoder.next()) messages.push_back(*message);
    }
    ASSERT_EQ(messages.size(), 2u) << chunk;
    EXPECT_EQ(messages[0].header(":event-type"), "messageStart");
    EXPECT_EQ(messages[1].payload, R"({"stopReason":"end_turn"})");
    EXPECT_EQ(decoder.pending(), 0u);
  }
  EXPECT_EQ(bedrock::crc32("123456789"), 0xCBF43926u);  // the check value of CRC-32
}

TEST(BedrockEventStream, DamagedMessagesAreRefused) {
  auto good = bedrock_event("messageStart", R"({"role":"assistant"})");
  auto flip = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  auto with_length = [&](std::uint32_t total) {
    std::string prelude;
    for (int shift = 24; shift >= 0; shift -= 8) prelude += static_cast<char>((total >> shift) & 0xFF);
    prelude += std::string(4, '\0');
    auto crc = bedrock::crc32(prelude);
    for (int shift = 24; shift >= 0; shift -= 8) prelude += static_cast<char>((crc >> shift) & 0xFF);
    return prelude;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  const std::vector<Case> cases{
      {"prelude checksum", flip(good, 9), "prelude checksum"},
      {"message checksum", flip(good, good.size() - 1), "message checksum"},
      {"payload changed", flip(good, good.size() - 6), "message checksum"},
      {"length over the limit", with_length(64 * 1024 * 1024), "message length"},
      {"length under the minimum", with_length(8), "message length"},
  };
  for (const auto& c : cases) {
    bedrock::EventStreamDecoder decoder;
    decoder.feed(c.bytes);
    try {
      decoder.next();
      ADD_FAILURE() << c.name;
    } catch (const common::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(BedrockEventStream, AnExceptionInTheStreamIsTheProviderError) {
  bedrock::StreamAssembler assembler;
  auto exception = bedrock::encode_event_message(
      {{":exception-type", "throttlingException"}, {":content-type", "application/json"}, {":message-type", "exception"}},
      R"({"message":"Too many tokens, please wait before trying again."})");
  bedrock::EventStreamDecoder decoder;
  decoder.feed(exception);
  try {
    assembler.add_message(*decoder.next());
    FAIL() << "no error";
  } catch (const transport::ApiError& e) {
    EXPECT_EQ(e.status(), 429);
    EXPECT_EQ(e.provider_message(), "throttlingException: Too many tokens, please wait before trying again.");
  }
}

class BedrockInvokerTest : public ::testing::Test {
 protected:
  LMInvokerPtr serve(const Credentials& credentials, LMInvokerConfig config = config_with(0)) {
    server_ = std::make_unique<fake_scripted::ScriptedServer>(
        fake_openai::parse_script(json::parse(R"({"loop": true, "responses": [{"reply": "ok"}]})")),
        fake_bedrock::wire());
    server_->start();
    ScopedEnv base("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", server_->base_url());
    return build_lm_invoker("bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0", credentials, config);
  }

  std::unique_ptr<fake_scripted::ScriptedServer> server_;
};

TEST_F(BedrockInvokerTest, SendsTheConversationAsConverse) {
  auto config = config_with(0);
  config.values["default_hyperparameters"] = json::object{{"temperature", 0.7}, {"maxTokens", 1000}, {"top_k", 5}};
  config.values["tools"] = json::array{json::object{
      {"name", "get_weather"}, {"description", "Weather"}, {"parameters", json::object{{"type", "object"}}}}};
  auto invoker = serve(bedrock_credentials(), config);
  invoke_plain(*invoker, {Message::system("Be brief."), Message::user("Weather in Paris?"),
                          Message::assistant(std::vector<ToolCall>{{"t1", "get_weather", {{"city", "Paris"}}}}),
                          Message::user(std::vector<ToolResult>{{"t1", "Sunny"}})});
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/model/us.anthropic.claude-sonnet-4-20250514-v1%3A0/converse");
  const auto expected = json::parse(R"({
    "messages": [
      {"role": "user", "content": [{"text": "Weather in Paris?"}]},
      {"role": "assistant", "content": [{"toolUse": {"toolUseId": "t1", "name": "get_weather", "input": {"city": "Paris"}}}]},
      {"role": "user", "content": [{"toolResult": {"toolUseId": "t1", "content": [{"text": "Sunny"}], "status": "success"}}]}],
    "system": [{"text": "Be brief."}],
    "inferenceConfig": {"temperature": 0.7, "maxTokens": 1000},
    "additionalModelRequestFields": {"top_k": 5},
    "toolConfig": {"tools": [{"toolSpec": {"name": "get_weather", "description": "Weather",
                                           "inputSchema": {"json": {"type": "object"}}}}]}})");
  EXPECT_EQ(requests[0].body, expected);
}

TEST(BedrockInvoker, AClaudeTurnGivesBackItsReasoningFirst) {
  for (bool streamed : {false, true}) {
    fake_scripted::ScriptedServer server(fake_openai::parse_script(json::parse(R"([
      {"when": {"last_role": "user"},
       "thinking": [{"thinking": "The weather needs the tool.", "signature": "sig-1"}, {"redacted": "b3BhcXVl"}],
       "tool_calls": [{"name": "get_weather", "arguments": {"city": "Paris"}, "id": "tooluse_1"}]},
      {"when": {"last_role": "tool"}, "reply": "Sunny."}])")),
                                         fake_bedrock::wire());
    server.start();
    auto config = config_with(0);
    config.values["default_hyperparameters"] = json::object{{"thinking", {{"type", "enabled"}, {"budget_tokens", 1024}}}};
    auto invoker = bedrock_case().build(server.base_url(), config);
    auto ask = [&](std::vector<Message> messages) {
      return streamed ? invoke_streaming(*invoker, std::move(messages)).output : invoke_plain(*invoker, std::move(messages));
    };
    std::vector<Message> history{Message::user("Weather in Paris?")};
    auto calls = ask(history);
    const auto reasoning = json::parse(R"([
      {"reasoningContent": {"reasoningText": {"text": "The weather needs the tool.", "signature": "sig-1"}}},
      {"reasoningContent": {"redactedContent": "b3BhcXVl"}}])");
    ASSERT_EQ(calls.reasoning.size(), 2u);
    EXPECT_EQ(calls.reasoning[0], (json::object{{"bedrock", reasoning.at(0)}})) << streamed;
    EXPECT_EQ(calls.reasoning[1], (json::object{{"bedrock", reasoning.at(1)}})) << streamed;
    history.push_back(Message::assistant(calls.tool_calls, calls.reasoning));
    history.push_back(Message::user(std::vector<ToolResult>{{calls.tool_calls[0].id, "Sunny"}}));
    EXPECT_EQ(ask(history).response, "Sunny.") << streamed;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto expected = reasoning.as_array();
    expected.push_back(json::object{{"toolUse", {{"toolUseId", "tooluse_1"}, {"name", "get_weather"}, {"input", {{"city", "Paris"}}}}}});
    EXPECT_EQ(requests[1].body.at("messages").at(1), (json::object{{"role", "assistant"}, {"content", expected}}));
  }
}

TEST(BedrockInvoker, AToolResultStatusGoesOnlyToTheFamiliesThatTakeIt) {
  struct Case {
    const char* model;
    bool status;
  };
  for (const auto& c : {Case{"us.anthropic.claude-sonnet-4-20250514-v1:0", true}, Case{"amazon.nova-pro-v1:0", true},
                        Case{"mistral.mistral-large-2407-v1:0", false}, Case{"meta.llama3-1-70b-instruct-v1:0", false},
                        Case{"writer.palmyra-x4-v1:0", false}}) {
    fake_scripted::ScriptedServer server(fake_openai::parse_script(json::parse(R"([{"reply": "Sunny."}])")),
                                         fake_bedrock::wire());
    server.start();
    ScopedEnv base("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", server.base_url());
    auto invoker = build_lm_invoker(std::string("bedrock/") + c.model, bedrock_credentials(), config_with(0));
    EXPECT_EQ(invoke_plain(*invoker, {Message::user("Weather in Paris?"),
                                      Message::assistant(std::vector<ToolCall>{{"t1", "get_weather", {{"city", "Paris"}}}}),
                                      Message::user(std::vector<ToolResult>{{"t1", "Sunny"}})})
                  .response,
              "Sunny.")
        << c.model;
    const auto requests = server.requests();
    const auto& result = requests.at(0).body.at("messages").at(2).at("content").at(0).at("toolResult").as_object();
    EXPECT_EQ(result.contains("status"), c.status) << c.model;
  }
}

TEST_F(BedrockInvokerTest, SignsWithTemporaryKeysAndIsRefusedWithAWrongSecret) {
  auto temporary = bedrock_credentials();
  temporary["session_token"] = "session-token-1";
  EXPECT_EQ(invoke_plain(*serve(temporary), {Message::user("hi")}).response, "ok");
  EXPECT_EQ(server_->requests().at(0).headers.get("x-amz-security-token"), "session-token-1");
  EXPECT_NE(server_->requests().at(0).headers.get("authorization")->find("x-amz-security-token"), std::string::npos);

  auto wrong = bedrock_credentials();
  wrong["secret_access_key"] = "not-the-secret";
  auto invoker = serve(wrong, config_with(3));
  try {
    invoke_plain(*invoker, {Message::user("hi")});
    FAIL() << "no error";
  } catch (const transport::ApiError& e) {
    EXPECT_EQ(e.status(), 403);
    EXPECT_EQ(std::string(e.what()).find("not-the-secret"), std::string::npos);
  }
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(BedrockInvokerTest, CredentialsComeFromTheMapOrTheEnvironment) {
  ScopedEnv no_id("AWS_ACCESS_KEY_ID", std::nullopt), no_secret("AWS_SECRET_ACCESS_KEY", std::nullopt),
      no_token("AWS_SESSION_TOKEN", std::nullopt);
  struct Case {
    Credentials credentials;
    const char* says;
  };
  const std::vector<Case> cases{
      {std::monostate{}, "AWS_ACCESS_KEY_ID"},
      {json::object{{"access_key_id", "AKID"}}, "secret_access_key"},
      {std::string("a-text-key"), "map with access_key_id"},
      {json::object{{"access_key_id", "AKID"}, {"secret_access_key", "s"}, {"region", "us-east-1/evil"}}, "region"},
  };
  for (const auto& c : cases) {
    try {
      build_lm_invoker("bedrock/amazon.nova-lite-v1:0", c.credentials, config_with(0));
      ADD_FAILURE() << c.says;
    } catch (const common::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  ScopedEnv id("AWS_ACCESS_KEY_ID", fake_bedrock::TEST_KEY.access_key_id),
      secret("AWS_SECRET_ACCESS_KEY", fake_bedrock::TEST_KEY.secret_access_key);
  EXPECT_EQ(invoke_plain(*serve(std::monostate{}), {Message::user("hi")}).response, "ok");
}

}  // namespace
}  // namespace tarn_agents::tarn_inference::testing
