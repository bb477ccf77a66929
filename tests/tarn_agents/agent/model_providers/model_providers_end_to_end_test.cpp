// A ReAct agent on each provider's own wire, against its scripted fake: the
// weather question answered with one tool call through arun and
// arun_a2a_stream, the token usage summed on the final event; a tool loop of
// two rounds that gives each provider back what its model wants back; no
// credential in what a refusal leaves behind. The agent, its stream and its
// usage reducers do not know which provider answered.

#include "fakes/scripted/provider_cases.hpp"
#include "support/leaked_secret.hpp"
#include "support/log_capture.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace graph = tarn_agents::graph;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using fake_openai::ScopedEnv;

constexpr const char* WEATHER_SCRIPT = R"({"loop": true, "responses": [
  {"when": {"last_role": "user"}, "tool_calls": [{"name": "get_weather", "arguments": {"city": "Paris"}}],
   "usage": {"prompt_tokens": 12, "completion_tokens": 4}},
  {"when": {"last_role": "tool", "contains": "Sunny"}, "reply": "Sunny in Paris today.",
   "usage": {"prompt_tokens": 20, "completion_tokens": 6}}]})";

const json::value TOTAL_USAGE = json::object{{"input_tokens", 32}, {"output_tokens", 10}, {"total_tokens", 42}};
const std::string ANSWER = "Sunny in Paris today.";
const std::string QUESTION = "What is the weather in Paris?";

chat::ToolPtr weather_tool() {
  return chat::StructuredTool::from_function(
      "get_weather", "Current weather of a city",
      json::object{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}, {"required", {"city"}}},
      [](json::object args, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        co_return "Sunny in " + std::string(args.at("city").as_string());
      });
}

// How an agent of the provider is made: its identifier, the variables that
// point it at the fake, and the configuration record carrying credentials.
struct AgentSetup {
  std::string name;
  std::string model;
  std::function<std::shared_ptr<fake_scripted::Wire>()> wire;
  std::function<std::vector<std::pair<std::string, std::string>>(const std::string& base_url)> env;
  std::function<json::object(const std::string& base_url)> config;
  // What must never reach a log line.
  std::vector<std::string> secrets;
  // A credential the agent holds, as a provider would echo it in a refusal.
  std::string echoed;
  // The hyperparameters that switch the model's thinking on, when they must.
  json::object thinking;
  // What the model handed out in a tool loop and must find again in the
  // loop's last request.
  std::vector<std::string> kept;
};

void PrintTo(const AgentSetup& setup, std::ostream* out) { *out << setup.name; }

std::vector<AgentSetup> setups() {
  using Env = std::vector<std::pair<std::string, std::string>>;
  return {
      {"anthropic", "anthropic/claude-sonnet-4-5", [] { return fake_anthropic::wire(); },
       // The key comes from the credentials manager's variable.
       [](const std::string& base) { return Env{{"ANTHROPIC_BASE_URL", base}, {"ANTHROPIC_API_KEY", "sk-ant-test"}}; },
       [](const std::string&) { return json::object{}; }, {"sk-ant-test"}, "sk-ant-test",
       {{"thinking", {{"type", "enabled"}, {"budget_tokens", 1024}}}}, {"sig-think-1", "hidden-2"}},
      {"gemini", "google/gemini-2.5-flash", [] { return fake_google::wire(); },
       [](const std::string& base) { return Env{{"GOOGLE_GEMINI_BASE_URL", base}}; },
       [](const std::string&) { return json::object{{"lm_credentials", "gemini-test-key"}}; }, {"gemini-test-key"},
       "gemini-test-key", {}, {"sig-call-1", "sig-call-2", "sig-think-1"}},
      {"vertex", "google/gemini-2.5-pro", [] { return fake_google::wire(); },
       [](const std::string& base) { return Env{{"GOOGLE_VERTEX_BASE_URL", base}}; },
       [](const std::string& base) {
         return json::object{{"lm_credentials", tarn_inference::testing::write_service_account(base)},
                             {"lm_hyperparameters", {{"temperature", 0.7}}}};
       },
       {"PRIVATE KEY", "ya29."}, "ya29.fake-1", {}, {"sig-call-1", "sig-call-2", "sig-think-1"}},
      {"bedrock", "bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0", [] { return fake_bedrock::wire(); },
       [](const std::string& base) { return Env{{"AWS_ENDPOINT_URL_BEDROCK_RUNTIME", base}}; },
       [](const std::string&) {
         return json::object{{"lm_credentials", tarn_inference::testing::bedrock_credentials()},
                             {"lm_hyperparameters", {{"temperature", 0.7}, {"maxTokens", 1000}}}};
       },
       {fake_bedrock::TEST_KEY.secret_access_key}, fake_bedrock::TEST_KEY.secret_access_key,
       {{"thinking", {{"type", "enabled"}, {"budget_tokens", 1024}}}}, {"sig-think-1", "hidden-2"}},
  };
}

class ProviderAgent : public ::testing::TestWithParam<AgentSetup> {
 protected:
  std::unique_ptr<LangGraphReactAgent> make_agent(const std::string& script = WEATHER_SCRIPT,
                                                  ToolList tools = ToolList{weather_tool()},
                                                  const json::object& hyperparameters = {}) {
    const auto& setup = GetParam();
    server_ = std::make_unique<fake_scripted::ScriptedServer>(fake_openai::parse_script(json::parse(script)),
                                                              setup.wire());
    server_->start();
    for (const auto& [name, value] : setup.env(server_->base_url())) env_.push_back(std::make_unique<ScopedEnv>(name, value));
    auto config = setup.config(server_->base_url());
    if (!hyperparameters.empty()) {
      auto& held = config["lm_hyperparameters"];
      if (!held.is_object()) held = json::object{};
      for (const auto& [key, value] : hyperparameters) held.as_object()[key] = value;
    }
    return std::make_unique<LangGraphReactAgent>(
        "weather", "Answer weather questions with the tool.",
        LangGraphReactAgentOptions{.model = setup.model, .tools = std::move(tools), .config = std::move(config)});
  }

  // The requests to the model (a service account's token requests apart).
  std::vector<fake_scripted::RecordedRequest> model_requests() const {
    std::vector<fake_scripted::RecordedRequest> out;
    for (auto& request : server_->requests())
      if (request.path != "/token") out.push_back(request);
    return out;
  }

  std::unique_ptr<fake_scripted::ScriptedServer> server_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_P(ProviderAgent, AnswersWithOneToolCallThroughArunAndTheA2AStream) {
  auto agent = make_agent();
  ASSERT_TRUE(agent->lm_invoker);

  AgentRunResult result = aio::run_blocking([&] { return agent->arun(QUESTION); });
  EXPECT_EQ(result.get<json::value>("output"), json::value(ANSWER));
  const auto& state = result.get<graph::State>("full_final_state");
  const auto& messages = state.get<chat::Messages>("messages");
  ASSERT_EQ(messages.size(), 4u);
  ASSERT_EQ(messages[1]->tool_calls.size(), 1u);
  EXPECT_EQ(messages[1]->tool_calls[0].name, "get_weather");
  EXPECT_EQ(messages[2]->text(), "Sunny in Paris");
  EXPECT_EQ(state.get<json::value>("total_usage"), TOTAL_USAGE);

  auto events = aio::run_blocking([&]() -> aio::awaitable<std::vector<A2AEvent>> {
    std::vector<A2AEvent> out;
    auto stream = agent->arun_a2a_stream(QUESTION);
    while (auto item = co_await stream.next()) {
      if (auto* event = std::get_if<A2AEvent>(&*item)) out.push_back(*event);
    }
    co_return out;
  });
  int tool_calls = 0, tool_results = 0;
  const A2AEvent* final_event = nullptr;
  for (const auto& event : events) {
    tool_calls += event.event_type == A2AStreamEventType::TOOL_CALL;
    tool_results += event.event_type == A2AStreamEventType::TOOL_RESULT;
    if (event.event_type == A2AStreamEventType::FINAL_RESPONSE) final_event = &event;
  }
  EXPECT_EQ(tool_calls, 1);
  EXPECT_EQ(tool_results, 1);
  ASSERT_NE(final_event, nullptr);
  EXPECT_EQ(final_event->content, ANSWER);
  ASSERT_TRUE(final_event->total_usage);
  EXPECT_EQ(json::value(*final_event->total_usage), TOTAL_USAGE);
}

TEST_P(ProviderAgent, SecretsNeverReachALogLine) {
  testing::LogCapture logs("");
  auto agent = make_agent(R"([
    {"error": {"status": 429, "message": "Slow down"}, "headers": {"retry-after": "0"}},
    {"reply": "Hello."}])");
  AgentRunResult result = aio::run_blocking([&] { return agent->arun("Hello?"); });
  EXPECT_EQ(result.get<json::value>("output"), json::value("Hello."));
  bool retry_logged = false;
  for (const auto& line : logs.records()) {
    retry_logged = retry_logged || line.message.find("Retrying request") != std::string::npos;
    for (const auto& secret : GetParam().secrets) EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
  }
  EXPECT_TRUE(retry_logged);
}

chat::ToolPtr answering_tool(const char* name, const char* answer) {
  return chat::StructuredTool::from_function(
      name, std::string("Tool ") + name, json::object{{"type", "object"}},
      [answer](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> { co_return answer; });
}

// Two rounds of calls, each with the model's thinking and a signed call
// without an id, as Gemini 3 and Claude with thinking answer. Each fake
// refuses a history that lost what its model gave.
constexpr const char* TWO_ROUND_SCRIPT = R"([
  {"when": {"last_role": "user"}, "thinking": [{"thinking": "The mode comes first.", "signature": "sig-think-1"}],
   "tool_calls": [{"name": "set_mode", "arguments": {"mode": "fast"}, "thought_signature": "sig-call-1"}]},
  {"when": {"last_role": "tool", "contains": "mode is fast"}, "thinking": [{"redacted": "hidden-2"}],
   "tool_calls": [{"name": "create_order", "arguments": {"item": "tea"}, "thought_signature": "sig-call-2"}]},
  {"when": {"last_role": "tool", "contains": "order 42"}, "reply": "Order 42 is placed."}])";

// The functions a Gemini request's function responses name, in order.
std::vector<std::string> response_names(const json::value& body) {
  std::vector<std::string> names;
  const auto* contents = body.as_object().if_contains("contents");
  if (!contents) return names;
  for (const auto& turn : contents->as_array())
    for (const auto& part : turn.as_object().at("parts").as_array())
      if (const auto* response = part.as_object().if_contains("functionResponse"))
        names.emplace_back(response->as_object().at("name").as_string());
  return names;
}

TEST_P(ProviderAgent, ATwoRoundToolLoopGivesBackWhatTheModelGave) {
  auto agent = make_agent(TWO_ROUND_SCRIPT,
                          ToolList{answering_tool("set_mode", "mode is fast"), answering_tool("create_order", "order 42 made")},
                          GetParam().thinking);
  AgentRunResult result = aio::run_blocking([&] { return agent->arun("Order a tea, fast."); });
  EXPECT_EQ(result.get<json::value>("output"), json::value("Order 42 is placed."));
  const auto requests = model_requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto last = json::serialize(requests[2].body);
  for (const auto& kept : GetParam().kept) EXPECT_NE(last.find(kept), std::string::npos) << kept << " not in " << last;
  if (GetParam().name == "gemini" || GetParam().name == "vertex") {
    EXPECT_EQ(response_names(requests[2].body), (std::vector<std::string>{"set_mode", "create_order"}));
  }
  // The calls of both rounds have ids of their own, whatever the provider gave.
  const auto& messages = result.get<graph::State>("full_final_state").get<chat::Messages>("messages");
  ASSERT_EQ(messages.size(), 6u);
  ASSERT_EQ(messages[1]->tool_calls.size(), 1u);
  ASSERT_EQ(messages[3]->tool_calls.size(), 1u);
  EXPECT_NE(messages[1]->tool_calls[0].id, messages[3]->tool_calls[0].id);
}

// What a run's A2A stream yields, each record as JSON text.
std::vector<std::string> a2a_records(LangGraphReactAgent& agent) {
  return aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto stream = agent.arun_a2a_stream("Hello?");
    while (auto item = co_await stream.next()) {
      if (auto* event = std::get_if<A2AEvent>(&*item)) {
        out.push_back(json::serialize(event->to_json()));
      } else {
        out.push_back(json::serialize(std::get<json::object>(*item)));
      }
    }
    co_return out;
  });
}

TEST_P(ProviderAgent, ACredentialEchoedInARefusalReachesNoTaskLogOrError) {
  testing::LogCapture logs("");
  const auto& echoed = GetParam().echoed;
  json::array steps{
      json::object{{"error", {{"status", 429}, {"message", "Slow down, caller " + echoed}}}, {"headers", {{"retry-after", "0"}}}},
      json::object{{"error", {{"status", 401}, {"message", "Invalid credential: " + echoed + "."}}}}};
  auto agent = make_agent(json::serialize(json::object{{"loop", true}, {"responses", steps}}));
  auto records = a2a_records(*agent);
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records.back().find("Invalid credential: [redacted]."), std::string::npos) << records.back();
  for (const auto& record : records) EXPECT_EQ(record.find(echoed), std::string::npos) << record;
  bool retry_logged = false;
  for (const auto& line : logs.records()) {
    retry_logged = retry_logged || line.message.find("Retrying request") != std::string::npos;
    EXPECT_EQ(line.message.find(echoed), std::string::npos) << line.message;
  }
  EXPECT_TRUE(retry_logged);
  try {
    aio::run_blocking([&] { return agent->arun("Hello?"); });
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find(echoed), std::string::npos) << e.what();
  }
}

// A credential echoed in a refusal that is no JSON: across the edge of the
// part an error shows (where a cut before redacting would leave 9 of its
// characters), in an address's query and inside a base64 header.
TEST_P(ProviderAgent, ACredentialEchoedCutEncodedOrInBase64ReachesNoTaskLogOrError) {
  testing::LogCapture logs("");
  const auto& echoed = GetParam().echoed;
  const std::vector<std::string> bodies{
      std::string(500 - 9, 'x') + echoed + " was refused",
      "<a href=\"https://provider.test/keys?api_key=" + testing::percent_encoded(echoed) + "&page=1\">refused</a>",
      "Authorization: Basic " + testing::base64_encoded("Bearer:" + echoed),
  };
  json::array steps;
  for (const auto& body : bodies) {
    for (int run = 0; run < 2; ++run) {
      steps.push_back(json::object{{"body", body}, {"status", 401}, {"content_type", "text/html"}});
    }
  }
  auto agent = make_agent(json::serialize(json::object{{"responses", steps}}));
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const auto records = a2a_records(*agent);
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) EXPECT_EQ(testing::leaked_form(record, echoed), "") << record;
    try {
      aio::run_blocking([&] { return agent->arun("Hello?"); });
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(testing::leaked_form(e.what(), echoed), "") << e.what();
      // The marker's end may be past the cut.
      EXPECT_NE(std::string(e.what()).find("[redacted"), std::string::npos) << e.what();
    }
  }
  for (const auto& line : logs.records()) EXPECT_EQ(testing::leaked_form(line.message, echoed), "") << line.message;
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderAgent, ::testing::ValuesIn(setups()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarn_agents
