// The A2A tool manager: registration, and its tools against A2A servers on
// loopback (a scripted executor, and a ReAct agent served with to_a2a that a
// client agent calls through the tool).

#include "tarn_agents/agent/tool_managers/a2a_tool_manager.hpp"
#include "support/refusing_port.hpp"

#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "support/log_capture.hpp"

#include "tarn_agents/platform/a2a/request_handler_default.hpp"
#include "tarn_agents/platform/a2a/server_application.hpp"
#include "tarn_agents/platform/a2a/task_store.hpp"
#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using tarn_agents::testing::LogCapture;

// Exercises the A2A tool manager in three stages: registration alone, with cards that are only
// stored; tool calls against an echo server on loopback; and a client agent whose model calls a
// remote agent. The tests build cards with card(), register them, and run a tool by driving its
// coroutine to the end with run_blocking. The echo server is started once for the ScriptedRemote
// suite and shared by its tests, so remote_card gives a usable address only after SetUpTestSuite
// has stored the port. Log lines are compared word for word, which makes their text part of the
// tested behaviour.
constexpr const char* MANAGER_LOGGER = "tarn_agents.utils.langgraph.tool_managers.a2a_tool_manager";
// Clearing is logged under this name, while creation and message exchange are logged under
// MANAGER_LOGGER. A capture on one does not show the other's lines, so a test must open the one it
// means to check.
constexpr const char* BASE_LOGGER = "tarn_agents.utils.langgraph.tool_managers.base_tool_manager";

// The default url "/" is enough for cards that are only registered or served. A card whose tool is
// to reach a server needs a full address.
a2a::AgentCard card(std::string name, std::string description = "", std::string url = "/") {
  a2a::AgentCard c;
  c.name = std::move(name);
  c.description = std::move(description);
  c.url = std::move(url);
  c.version = "1.0.0";
  c.protocol_version = "0.3.0";
  c.preferred_transport = "JSONRPC";
  c.capabilities.streaming = true;
  c.default_input_modes = {"text"};
  c.default_output_modes = {"text"};
  return c;
}

// Keeps list order and duplicates, so comparing the result checks the order and number of the
// tools as well as their names.
std::vector<std::string> names_of(const chat::Tools& tools) {
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool->name);
  return names;
}

// Blocks until the tool has answered, which is why the lambda may capture by reference. The output
// must be a JSON string: as_string throws on any other kind, so a tool that returned an object
// would fail the test here.
std::string call_tool(const chat::ToolPtr& tool, const std::string& query) {
  chat::ToolOutput output = aio::run_blocking([&]() -> aio::awaitable<chat::ToolOutput> {
    json::object args{{"query", query}};
    co_return co_await tool->ainvoke(std::move(args));
  });
  return std::string(output.json().as_string());
}

// ---- registration ----

TEST(A2AToolManager, EachRegistrationReplacesCardsAndTools) {
  // Opened before the first registration, so that both creation lines are caught.
  LogCapture log(MANAGER_LOGGER);
  A2AToolManager manager;
  manager.register_resources({card("alpha", "Finds things."), card("beta")});
  // Held as a copy of the returned list, so it would keep "gamma" even after a later registration.
  chat::Tools second = manager.register_resources({card("gamma", "Counts.")});

  EXPECT_EQ(names_of(second), std::vector<std::string>{"gamma"});
  EXPECT_EQ(names_of(manager.get_tools()), std::vector<std::string>{"gamma"});
  EXPECT_EQ(manager.get_resource_names(), std::vector<std::string>{"gamma"});
  // The number is the count of cards in that one call, 2 and then 1, not a running total of 3.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO A2AToolManager: Created 2 A2A communication tools",
                                                   "INFO A2AToolManager: Created 1 A2A communication tools"}));

  // An empty list is a valid registration and replaces like any other: "gamma" disappears from the
  // tools and from the resource names.
  EXPECT_TRUE(manager.register_resources({}).empty());
  EXPECT_TRUE(manager.get_tools().empty());
  EXPECT_TRUE(manager.get_resource_names().empty());
}

TEST(A2AToolManager, ToolsAreNamedAndDescribedAfterTheirCards) {
  A2AToolManager manager;
  chat::Tools tools = manager.register_resources({card("Weather Agent", "Answers weather questions."),
                                                  card("Weather Agent"), card("quiet", "")});
  ASSERT_EQ(tools.size(), 3u);
  // Same names are kept side by side; names are not cleaned here.
  EXPECT_EQ(names_of(tools), (std::vector<std::string>{"Weather Agent", "Weather Agent", "quiet"}));
  EXPECT_EQ(tools[0]->description,
            "Communicate with external agent 'Weather Agent'. Use this when you need to: Answers weather questions.");
  // An empty card description does not leave the sentence hanging; a fixed phrase takes its place.
  EXPECT_EQ(tools[2]->description,
            "Communicate with external agent 'quiet'. Use this when you need to: collaborate with this agent");
  const json::object& schema = tools[0]->args_schema;
  // The tool takes one required argument, the text "query". call_tool builds its arguments to
  // match, so renaming the property means changing both.
  EXPECT_EQ(schema.at("required"), json::array{"query"});
  EXPECT_EQ(schema.at("properties").at("query").at("type"), "string");
}

TEST(A2AToolManager, GetToolsHandsOutCopiesRegistrationItsOwnListAndClearKeepsTheCards) {
  LogCapture log(BASE_LOGGER);
  A2AToolManager manager;
  // The reference matters: with a plain chat::Tools here, the later own.pop_back() would shorten a
  // copy and leave the manager's list at three.
  chat::Tools& own = manager.register_resources({card("alpha"), card("beta"), card("gamma")});
  chat::Tools copy = manager.get_tools();
  copy.pop_back();
  EXPECT_EQ(manager.get_tools().size(), 3u);
  EXPECT_EQ(copy.front(), manager.get_tools().front());  // the same tool objects

  // Registration hands out the manager's own list: changing it changes the
  // manager's tools.
  own.pop_back();
  EXPECT_EQ(names_of(manager.get_tools()), (std::vector<std::string>{"alpha", "beta"}));

  manager.clear_tools();
  EXPECT_TRUE(manager.get_tools().empty());
  // The names come from the registered cards rather than the tools. "gamma" is still listed
  // although its tool was popped earlier and the rest were cleared.
  EXPECT_EQ(manager.get_resource_names(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"DEBUG A2AToolManager: Cleared all tools"});
}

TEST(A2AToolManager, AToolRefusesACallWithoutQuery) {
  A2AToolManager manager;
  chat::ToolPtr tool = manager.register_resources({card("alpha")}).front();
  // A missing argument is thrown to the caller through run_blocking. An unreachable remote, by
  // contrast, comes back as ordinary answer text.
  EXPECT_THROW(aio::run_blocking([&]() -> aio::awaitable<chat::ToolOutput> {
                 co_return co_await tool->ainvoke(json::object{});
               }),
               common::ValidationError);
}

// ---- against a scripted A2A server ----

// Answers every message with "Remote heard: <text>", or sends nothing when
// the text is "stay silent".
class EchoExecutor : public a2a::AgentExecutor {
 public:
  // Sends at most one message per request and then ends. The reply carries the request's own
  // context and task ids, which tie it to the exchange it answers.
  aio::awaitable<void> execute(const a2a::RequestContext& context, std::shared_ptr<a2a::EventQueue> queue) override {
    const std::string text = context.get_user_input();
    // Ends without queueing any event, which gives the client an exchange that finishes with no
    // reply.
    if (text == "stay silent") co_return;
    a2a::Message reply = a2a::new_agent_text_message("Remote heard: " + text, context.context_id(), context.task_id());
    co_await queue->enqueue_event(std::move(reply));
  }
  // Has nothing to stop, since execute does no work beyond queueing its one message.
  aio::awaitable<void> cancel(const a2a::RequestContext&, std::shared_ptr<a2a::EventQueue>) override { co_return; }
};

// Holds one echo server in static members for the whole suite. The tests share it and differ only
// in the cards and managers they create for themselves.
class ScriptedRemote : public ::testing::Test {
 protected:
  // The application is mounted before start, and start returns the port that the clients need. The
  // served card keeps the url "/" because the port is not known when the card is made.
  static void SetUpTestSuite() {
    server_ = new net::Server({.threads = 2});
    auto handler = std::make_shared<a2a::DefaultRequestHandler>(std::make_shared<EchoExecutor>(),
                                                                std::make_shared<a2a::InMemoryTaskStore>());
    a2a::A2AServerApplication(card("echo", "Repeats what it hears."), handler).build().mount(*server_);
    port_ = server_->start();
  }
  // Runs once after the suite's last test and frees the server that SetUpTestSuite allocated.
  static void TearDownTestSuite() { delete server_; }

  // The name is free to differ from the served card's "echo": tests register "first" and "second"
  // for this same server. The address alone decides who answers.
  static a2a::AgentCard remote_card(std::string name = "echo") {
    return card(std::move(name), "Repeats what it hears.", "http://127.0.0.1:" + std::to_string(port_) + "/");
  }

  static net::Server* server_;
  static int port_;
};

net::Server* ScriptedRemote::server_ = nullptr;
int ScriptedRemote::port_ = 0;

TEST_F(ScriptedRemote, TheToolReturnsTheRemoteAnswerAsText) {
  LogCapture log(MANAGER_LOGGER);
  A2AToolManager manager;
  chat::ToolPtr tool = manager.register_resources({remote_card()}).front();
  EXPECT_EQ(call_tool(tool, "hello there"), "Remote heard: hello there");
  EXPECT_EQ(log.lines_from(logkit::DEBUG),
            (std::vector<std::string>{"INFO A2AToolManager: Created 1 A2A communication tools",
                                      "DEBUG A2AToolManager: Sending A2A message to 'echo'",
                                      "DEBUG A2AToolManager: Received A2A response from 'echo'"}));
}

TEST_F(ScriptedRemote, ARemoteThatSendsNothingGivesTheConnectorsTextAndNoError) {
  LogCapture log(MANAGER_LOGGER);
  A2AToolManager manager;
  chat::ToolPtr tool = manager.register_resources({remote_card()}).front();
  EXPECT_EQ(call_tool(tool, "stay silent"), "No response received");
  // A silent remote counts as a normal outcome: the placeholder text is returned and nothing is
  // logged at warning level or above.
  EXPECT_TRUE(log.lines_from(logkit::WARNING).empty());
}

TEST_F(ScriptedRemote, ARenamedToolStillNamesItsCard) {
  LogCapture log(MANAGER_LOGGER);
  A2AToolManager manager;
  chat::ToolPtr tool = manager.register_resources({remote_card("echo")}).front();
  // Changes the name on the tool object only. The log line checked below still says 'echo', so the
  // tool must take that name from its card.
  tool->name = "echo_cleaned";
  EXPECT_EQ(call_tool(tool, "hi"), "Remote heard: hi");
  EXPECT_EQ(log.lines().back(), "DEBUG A2AToolManager: Received A2A response from 'echo'");
}

TEST_F(ScriptedRemote, ToolsOfOneTurnWaitForTheRemoteOffTheLoopTogether) {
  // Two calls awaited together on one loop: each exchange runs on the
  // blocking pool, so neither holds the loop while the other waits.
  A2AToolManager manager;
  chat::Tools tools = manager.register_resources({remote_card("first"), remote_card("second")});
  auto answers = aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
    json::object a{{"query", "one"}};
    json::object b{{"query", "two"}};
    auto first = tools[0]->ainvoke(std::move(a));
    auto second = tools[1]->ainvoke(std::move(b));
    chat::ToolOutput x = co_await std::move(first);
    chat::ToolOutput y = co_await std::move(second);
    co_return std::vector<std::string>{std::string(x.json().as_string()), std::string(y.json().as_string())};
  });
  // Each reply repeats its own query, so answers swapped between the two calls would show up here.
  EXPECT_EQ(answers, (std::vector<std::string>{"Remote heard: one", "Remote heard: two"}));
}

TEST(A2AToolManager, AnUnreachableAgentAnswersWithTheFailureText) {
  // Kept alive for the whole test so that its address goes on refusing while the tool tries to
  // connect.
  const tarn_agents::testing::RefusingPort refusing;
  A2AToolManager manager;
  chat::ToolPtr tool = manager.register_resources({card("gone", "", refusing.url())}).front();
  // Returning at all is part of the check: a connection failure that threw would leave call_tool
  // and fail the test.
  const std::string answer = call_tool(tool, "anyone?");
  // The connector reports the failure as its reply; the tool passes it on
  // (the system's reason is the same whatever curl's own words).
  EXPECT_NE(answer.find("(Connection refused)"), std::string::npos) << answer;
}

// ---- a client agent whose model calls a remote ReAct agent served with to_a2a ----

constexpr const char* AGENT_MODE_SCRIPT = R"({"loop": true, "responses": [
  {"when": {"last_role": "user", "contains": "Please ask"},
   "tool_calls": [{"name": "weather_agent", "arguments": {"query": "What is the weather in Paris?"}}]},
  {"when": {"last_role": "user", "contains": "weather in Paris"},
   "tool_calls": [{"name": "get_weather", "arguments": {"city": "Paris"}}]},
  {"when": {"last_role": "tool", "contains": "Sunny in Paris"}, "reply": "It is sunny in Paris."},
  {"when": {"last_role": "tool", "contains": "It is sunny"}, "reply": "The weather agent says: sunny."}
]})";

// Its answer for Paris is "Sunny in Paris", the exact text the script's third rule waits for.
// Changing the wording here breaks the scripted conversation.
chat::ToolPtr weather_tool() {
  json::object schema{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}, {"required", {"city"}}};
  return chat::StructuredTool::from_function(
      "get_weather", "Current weather of a city", schema,
      [](json::object args, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        co_return "Sunny in " + std::string(args.at("city").as_string());
      });
}

// One fake model serves both agents and picks its reply by the last message. "Please ask" makes
// the client call weather_agent; "weather in Paris" makes the remote call get_weather; "Sunny in
// Paris" yields "It is sunny in Paris."; and that text, back at the client, matches "It is sunny"
// and ends the run. The small s in the remote's answer keeps it from matching the rule for "Sunny
// in Paris".
TEST(A2AToolManagerAgentMode, AClientAgentAnswersThroughTheRemoteAgent) {
  fake_openai::FakeOpenAIServer model(fake_openai::parse_script(json::parse(AGENT_MODE_SCRIPT)));
  model.start();
  fake_openai::ScopedEnv key("OPENAI_API_KEY", "sk-test");
  // Set after model.start(), from the running server's address, and kept in scope until both
  // agents have finished.
  fake_openai::ScopedEnv base("OPENAI_BASE_URL", model.base_url());
  const std::string model_id = "openai/gpt-4o-mini";

  auto remote = std::make_shared<LangGraphReactAgent>(
      "weather_agent", "Answer weather questions with the tool.",
      LangGraphReactAgentOptions{.model = model_id, .tools = ToolList{weather_tool()}});
  net::Server server({.threads = 2});
  to_a2a(remote, card("weather_agent", "Answers weather questions.")).mount(server);
  const int port = server.start();

  auto client = std::make_shared<LangGraphReactAgent>("assistant", "Delegate weather questions.",
                                                      LangGraphReactAgentOptions{.model = model_id, .tools = ToolList{}});
  // The client has no tools of its own, so this registration supplies the only one. The card is
  // built again with the real port, which exists only once the server has started.
  client->register_a2a_agents(
      {card("weather_agent", "Answers weather questions.", "http://127.0.0.1:" + std::to_string(port) + "/")});
  ASSERT_EQ(names_of(client->a2a_tool_manager->get_tools()), std::vector<std::string>{"weather_agent"});

  AgentRunResult result = client->run("Please ask about Paris.");
  EXPECT_EQ(result.at("output").as<json::value>(), "The weather agent says: sunny.");

  // The client's model saw the remote answer as the tool's result.
  bool saw_remote_answer = false;
  // The requests of both agents are recorded here. The remote agent's second request also ends in
  // a tool message, but with the content "Sunny in Paris", so only the client's request can match
  // the whole text.
  for (const auto& request : model.requests()) {
    const auto& messages = request.body.at("messages").as_array();
    const auto& last = messages.back().as_object();
    if (last.at("role") == "tool" && last.at("content") == "It is sunny in Paris.") saw_remote_answer = true;
  }
  EXPECT_TRUE(saw_remote_answer);
}

}  // namespace
}  // namespace tarn_agents
