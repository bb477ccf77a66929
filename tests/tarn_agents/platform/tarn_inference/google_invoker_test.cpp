// The generateContent request a Google invoker sends; a tool loop's calls,
// thoughts and signatures given back as the model gave them; a rate limit's
// wait read from the error body; Vertex AI's access token, signed and cached
// until shortly before it expires; and the credentials it refuses before any
// request.

#include "fakes/scripted/provider_cases.hpp"
#include "support/log_capture.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/tarn_inference/google/access_token_source.hpp"
#include "tarn_agents/platform/tarn_inference/google_lm_invoker.hpp"
#include "tarn_agents/platform/tarn_inference/transport/detail/retry_policy.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace tarn_agents::tarn_inference::testing {
namespace {

using fake_openai::ScopedEnv;

std::string decode_base64url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text += '=';
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n) - (text.size() - text.find_last_not_of('=') - 1));
  return out;
}

// Whether the JWT's signature is the test key's RS256 signature.
bool signed_by_test_key(const std::string& jwt) {
  auto last_dot = jwt.rfind('.');
  auto input = jwt.substr(0, last_dot);
  auto signature = decode_base64url(jwt.substr(last_dot + 1));
  const auto& pem = test_private_key_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  BIO_free(bio);
  return ok;
}

TEST(GoogleInvoker, SendsTheConversationAsGenerateContent) {
  fake_scripted::ScriptedServer server(fake_openai::parse_script(json::parse(R"([{"reply": "ok"}])")),
                                       fake_google::wire());
  server.start();
  auto config = config_with(0);
  config.values["default_hyperparameters"] =
      json::object{{"temperature", 0.7}, {"max_tokens", 100}, {"stop", "END"}, {"maxOutputTokens", 200}};
  config.values["tools"] = json::array{json::object{
      {"name", "get_weather"}, {"description", "Weather"}, {"parameters", json::object{{"type", "object"}}}}};
  auto invoker = gemini_case().build(server.base_url(), config);
  invoke_plain(*invoker, {Message::system("Be brief."), Message::user("Weather in Paris?"),
                          Message::assistant(std::vector<ToolCall>{{"c1", "get_weather", {{"city", "Paris"}}}}),
                          Message::user(std::vector<ToolResult>{{"c1", "Sunny"}})});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(requests[0].headers.get("x-goog-api-key"), "gemini-test-key");
  const auto expected = json::parse(R"({
    "contents": [
      {"role": "user", "parts": [{"text": "Weather in Paris?"}]},
      {"role": "model", "parts": [{"functionCall": {"name": "get_weather", "args": {"city": "Paris"}}}]},
      {"role": "user", "parts": [{"functionResponse": {"name": "get_weather", "response": {"output": "Sunny"}}}]}],
    "systemInstruction": {"parts": [{"text": "Be brief."}]},
    "tools": [{"functionDeclarations": [{"name": "get_weather", "description": "Weather",
                                         "parametersJsonSchema": {"type": "object"}}]}],
    "generationConfig": {"temperature": 0.7, "maxOutputTokens": 200, "stopSequences": ["END"]}})");
  EXPECT_EQ(requests[0].body, expected);
}

// One answer with thoughts and two parallel calls, the first signed and with
// an id, the second with neither (as Gemini answers); then a text answer
// that the fake gives only to a history holding the signature.
constexpr const char* PARALLEL_CALLS_SCRIPT = R"({"loop": true, "responses": [
  {"when": {"last_role": "user"}, "thinking": [{"thinking": "Mode, then order.", "signature": "sig-thought"}],
   "tool_calls": [{"name": "set_mode", "arguments": {"mode": "fast"}, "id": "fc_RT1", "thought_signature": "sig-1"},
                  {"name": "create_order", "arguments": {"item": "tea"}}]},
  {"when": {"last_role": "tool"}, "reply": "Done."}]})";

TEST(GoogleInvoker, AToolLoopGivesBackCallsThoughtsAndSignaturesInPlace) {
  for (const auto& provider : {gemini_case(), vertex_case()}) {
    for (bool streamed : {false, true}) {
      fake_scripted::ScriptedServer server(fake_openai::parse_script(json::parse(PARALLEL_CALLS_SCRIPT)), provider.wire());
      server.start();
      auto invoker = provider.build(server.base_url(), config_with(0));
      auto ask = [&](std::vector<Message> messages) {
        return streamed ? invoke_streaming(*invoker, std::move(messages)).output
                        : invoke_plain(*invoker, std::move(messages));
      };
      std::vector<Message> history{Message::user("Order a tea, fast.")};
      auto calls = ask(history);
      ASSERT_EQ(calls.tool_calls.size(), 2u) << provider.name;
      EXPECT_EQ(calls.tool_calls[0].id, "fc_RT1");
      EXPECT_FALSE(calls.tool_calls[1].id.empty());
      EXPECT_EQ(calls.reasoning, (std::vector<ProviderData>{json::object{
                                     {"google", {{"text", "Mode, then order."}, {"thought", true}, {"thoughtSignature", "sig-thought"}}}}}));
      // Ids made up for one answer are not made up again for the next.
      auto again = ask(history);
      ASSERT_EQ(again.tool_calls.size(), 2u);
      EXPECT_NE(again.tool_calls[1].id, calls.tool_calls[1].id);

      history.push_back(Message::assistant(calls.tool_calls, calls.reasoning));
      // The results come in the order the tools finished.
      history.push_back(Message::user(std::vector<ToolResult>{{calls.tool_calls[1].id, "order made"}}));
      history.push_back(Message::user(std::vector<ToolResult>{{calls.tool_calls[0].id, "mode set"}}));
      EXPECT_EQ(ask(history).response, "Done.") << provider.name << (streamed ? " streamed" : "");
      std::vector<fake_scripted::RecordedRequest> model_calls;
      for (const auto& r : server.requests())
        if (r.path != "/token") model_calls.push_back(r);
      ASSERT_EQ(model_calls.size(), 3u);
      const auto expected = json::parse(R"([
        {"role": "user", "parts": [{"text": "Order a tea, fast."}]},
        {"role": "model", "parts": [
          {"text": "Mode, then order.", "thought": true, "thoughtSignature": "sig-thought"},
          {"functionCall": {"id": "fc_RT1", "name": "set_mode", "args": {"mode": "fast"}}, "thoughtSignature": "sig-1"},
          {"functionCall": {"name": "create_order", "args": {"item": "tea"}}}]},
        {"role": "user", "parts": [
          {"functionResponse": {"id": "fc_RT1", "name": "set_mode", "response": {"output": "mode set"}}},
          {"functionResponse": {"name": "create_order", "response": {"output": "order made"}}}]}])");
      EXPECT_EQ(model_calls[2].body.at("contents"), expected) << provider.name << (streamed ? " streamed" : "");
    }
  }
}

TEST(GoogleInvoker, AResultGoesBackUnderTheFunctionOfItsOwnCall) {
  // Two turns whose calls were numbered alike (a conversation kept from
  // before ids were unique): each result names the call nearest before it.
  auto invoker = gemini_case().build("http://127.0.0.1:1", config_with(0));
  auto& google = dynamic_cast<GoogleLMInvoker&>(*invoker);
  auto body = google.request_body(
      {Message::user("Order a tea, fast."), Message::assistant(std::vector<ToolCall>{{"call_0", "set_mode", {}}}),
       Message::user(std::vector<ToolResult>{{"call_0", "mode set"}}),
       Message::assistant(std::vector<ToolCall>{{"call_0", "create_order", {}}}),
       Message::user(std::vector<ToolResult>{{"call_0", "order made"}})},
      {});
  std::vector<std::string> names;
  for (const auto& turn : body.at("contents").as_array())
    for (const auto& part : turn.at("parts").as_array())
      if (const auto* response = part.as_object().if_contains("functionResponse"))
        names.emplace_back(response->at("name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"set_mode", "create_order"}));
}

TEST(GoogleInvoker, ARateLimitWaitsTheDelayItsBodyAsksFor) {
  fake_scripted::ScriptedServer server(fake_openai::parse_script(json::parse(R"([
    {"error": {"status": 429, "message": "Resource has been exhausted (e.g. check quota).",
               "details": [{"@type": "type.googleapis.com/google.rpc.QuotaFailure", "violations": []},
                           {"@type": "type.googleapis.com/google.rpc.RetryInfo", "retryDelay": "1.250s"}]}},
    {"reply": "ok"}])")),
                                       fake_google::wire());
  server.start();
  tarn_agents::testing::LogCapture logs("tarn_inference.google");
  auto invoker = gemini_case().build(server.base_url(), config_with(1));
  EXPECT_EQ(invoke_plain(*invoker, {Message::user("hi")}).response, "ok");
  EXPECT_TRUE(logs.has_containing("in 1.250 seconds (retry 1 of 1)")) << ::testing::PrintToString(logs.lines());
}

TEST(RetryPolicy, TheWaitComesFromTheHeadersElseARetryInfoInTheBody) {
  auto info = [](const char* delay) {
    return std::string(R"({"error": {"code": 429, "details": [{"@type": "type.googleapis.com/google.rpc.RetryInfo", "retryDelay": ")") +
           delay + R"("}]}})";
  };
  net::Headers retry_after;
  retry_after.set("retry-after", "3");
  struct Case {
    net::Headers headers;
    std::string body;
    std::optional<long long> ms;  // nothing: the back-off of a first retry (375 to 500 ms)
  };
  const std::vector<Case> cases{
      {{}, info("2s"), 2000},
      {{}, info("0.5s"), 500},
      {{}, "[" + info("7s") + "]", 7000},
      {retry_after, info("2s"), 3000},
      {{}, info("61s"), std::nullopt},
      {{}, info("soon"), std::nullopt},
      {{}, R"({"error": {"details": [{"@type": "type.googleapis.com/google.rpc.QuotaFailure", "retryDelay": "2s"}]}})",
       std::nullopt},
      {{}, "RetryInfo, not JSON", std::nullopt},
  };
  for (const auto& c : cases) {
    auto wait = transport::retry_delay(0, c.headers, c.body).count();
    if (c.ms) {
      EXPECT_EQ(wait, *c.ms) << c.body;
    } else {
      EXPECT_GE(wait, 375) << c.body;
      EXPECT_LE(wait, 500) << c.body;
    }
  }
}

TEST(GoogleInvoker, VertexTokenIsSignedAndCachedUntilItNearlyExpires) {
  struct Case {
    long long lifetime;
    std::size_t token_requests;
  };
  for (const auto& c : {Case{3600, 1}, Case{30, 3}}) {
    fake_scripted::ScriptedServer server(
        fake_openai::parse_script(json::parse(R"({"loop": true, "responses": [{"reply": "ok"}]})")),
        fake_google::wire({.token_lifetime = c.lifetime}));
    server.start();
    auto invoker = vertex_case().build(server.base_url(), config_with(0));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(invoke_plain(*invoker, {Message::user("hi")}).response, "ok");
    std::vector<fake_scripted::RecordedRequest> tokens, calls;
    for (const auto& r : server.requests()) (r.path == "/token" ? tokens : calls).push_back(r);
    ASSERT_EQ(tokens.size(), c.token_requests) << c.lifetime;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].path,
              "/v1/projects/tarn-test/locations/us-central1/publishers/google/models/gemini-2.5-pro:generateContent");
    EXPECT_EQ(calls[0].headers.get("authorization"), "Bearer ya29.fake-1");
    EXPECT_EQ(calls[0].headers.get("x-goog-api-key"), std::nullopt);
    auto assertion = tokens[0].raw_body.substr(tokens[0].raw_body.find("assertion=") + 10);
    EXPECT_TRUE(signed_by_test_key(assertion));
    auto claims = json::parse(decode_base64url(assertion.substr(assertion.find('.') + 1,
                                                                assertion.rfind('.') - assertion.find('.') - 1)));
    EXPECT_EQ(claims.at("iss"), "agent@tarn-test.iam.gserviceaccount.com");
    EXPECT_EQ(claims.at("aud"), json::value(server.base_url() + "/token"));
    EXPECT_EQ(claims.at("scope"), "https://www.googleapis.com/auth/cloud-platform");
  }
}

// A long-running process refreshes its token again and again: the tokens it
// no longer uses leave the redaction registry a couple of refreshes later,
// while the current and the previous one are still kept out of error texts.
TEST(GoogleInvoker, RefreshedVertexTokensAreRedactedOnlyWhileRecent) {
  fake_scripted::ScriptedServer server(
      fake_openai::parse_script(json::parse(R"({"loop": true, "responses": [{"reply": "ok"}]})")),
      fake_google::wire({.token_lifetime = 30}));  // below the refresh margin: a new token for every call
  server.start();
  constexpr int CALLS = 12;
  auto in_text = [](int n) { return "<ya29.fake-" + std::to_string(n) + ">"; };
  {
    auto invoker = vertex_case().build(server.base_url(), config_with(0));
    ASSERT_EQ(invoke_plain(*invoker, {Message::user("hi")}).response, "ok");
    const std::size_t with_one_token = common::registered_secret_count();
    for (int i = 1; i < CALLS; ++i) ASSERT_EQ(invoke_plain(*invoker, {Message::user("hi")}).response, "ok");
    EXPECT_EQ(common::registered_secret_count(), with_one_token + google::AccessTokenSource::REDACTED_TOKENS - 1);
    EXPECT_EQ(common::redact_secrets(in_text(CALLS)), "<[redacted]>");      // current
    EXPECT_EQ(common::redact_secrets(in_text(CALLS - 1)), "<[redacted]>");  // just replaced
    EXPECT_EQ(common::redact_secrets(in_text(1)), in_text(1));              // long replaced: forgotten
  }
  EXPECT_EQ(common::redact_secrets(in_text(CALLS)), in_text(CALLS));  // the invoker's tokens went with it
}

TEST(GoogleInvoker, RefusesUnusableCredentialsBeforeAnyRequest) {
  ScopedEnv no_gemini("GEMINI_API_KEY", std::nullopt), no_google("GOOGLE_API_KEY", std::nullopt),
      no_adc("GOOGLE_APPLICATION_CREDENTIALS", std::nullopt), no_project("GOOGLE_CLOUD_PROJECT", std::nullopt);
  auto dir = std::filesystem::temp_directory_path();
  auto write = [&](const std::string& name, const std::string& text) {
    auto path = (dir / (name + std::to_string(::getpid()) + ".json")).string();
    std::ofstream(path) << text;
    return path;
  };
  auto without = [&](const char* field) {
    auto fields = service_account_fields("http://127.0.0.1:1/token");
    fields.erase(field);
    return json::serialize(fields);
  };
  auto bad_key = service_account_fields("http://127.0.0.1:1/token");
  bad_key["private_key"] = "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
  struct Case {
    Credentials credentials;
    std::string says;
  };
  const std::vector<Case> cases{
      {std::monostate{}, "GEMINI_API_KEY"},
      {std::string("/no/such/service-account.json"), "cannot be read"},
      {write("not-json", "{ this is not json"), "is not JSON"},
      {write("no-key", without("private_key")), "'private_key'"},
      {write("no-email", without("client_email")), "'client_email'"},
      {write("no-project", without("project_id")), "GOOGLE_CLOUD_PROJECT"},
      {write("bad-key", json::serialize(bad_key)), "is not a PEM key"},
      {std::string("key\nX-Evil: 1"), "line breaks"},
  };
  for (const auto& c : cases) {
    try {
      build_lm_invoker("google/gemini-2.5-pro", c.credentials, config_with(0));
      ADD_FAILURE() << "built with " << c.says;
    } catch (const common::ValueError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_EQ(what.find("BEGIN PRIVATE KEY"), std::string::npos) << what;
    }
  }
  ScopedEnv key("GEMINI_API_KEY", "from-env");
  EXPECT_EQ(build_lm_invoker("google/gemini-2.5-flash")->model_provider(), ModelProvider::GOOGLE);
}

}  // namespace
}  // namespace tarn_agents::tarn_inference::testing
