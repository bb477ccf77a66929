// A ReAct agent served with to_a2a whose tool checks its argument against a
// pattern, sent a 1 MB message that the model copies into that argument: the
// check answers (here: the text does not match) and the agent answers the
// task. One such message of 50 kB used to overflow the server's stack.

#include "served_agent_support.hpp"

#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/net/server.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace tarn_agents {
namespace {

namespace json = boost::json;

using namespace tarn_agents::testing;

std::string megabyte_of_words() {
  std::string out;
  while (out.size() < 1'000'000) out += "hello world ";
  return out + "!";
}

chat::ToolPtr greeting_tool() {
  json::object schema{{"type", "object"},
                      {"properties", {{"name", {{"type", "string"}, {"pattern", "^[A-Za-z ]+$"}}}}},
                      {"required", {"name"}}};
  return chat::StructuredTool::from_function(
      "greet", "Greets a person by name", schema,
      [](json::object args, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        co_return "Hello, " + std::string(args.at("name").as_string());
      });
}

TEST(PatternedToolMessage, AMegabyteMessageCopiedIntoAPatternCheckedArgumentIsAnswered) {
  const std::string text = megabyte_of_words();
  json::array calls{json::object{{"name", "greet"}, {"arguments", {{"name", text}}}}};
  json::array steps{
      json::object{{"when", {{"last_role", "user"}}}, {"tool_calls", calls}},
      json::object{{"when", {{"last_role", "tool"}}}, {"reply", "That name could not be greeted."}},
  };
  fake_openai::FakeOpenAIServer model(fake_openai::parse_script(json::object{{"loop", true}, {"responses", steps}}));
  model.start();
  fake_openai::ScopedEnv key("OPENAI_API_KEY", "sk-test");
  fake_openai::ScopedEnv base_url("OPENAI_BASE_URL", model.base_url());
  auto agent = std::make_shared<LangGraphReactAgent>(
      "greeter", "Greet people with the tool.", LangGraphReactAgentOptions{.model = MODEL, .tools = ToolList{greeting_tool()}});
  net::Server server({.threads = 2});
  to_a2a(agent, weather_card()).mount(server);
  const int port = server.start();

  auto reply = aio::run_blocking([&]() -> aio::awaitable<a2a::Response<a2a::SendMessageResult>> {
    // The answer comes once the run has checked the megabyte, which a loaded
    // machine takes longer for than the default five seconds: the client's
    // limit bounds a hang only.
    a2a::A2AClient client(net::Client({.timeout = std::chrono::seconds(60)}),
                          "http://127.0.0.1:" + std::to_string(port) + "/");
    co_return co_await client.send_message(message_params(text));
  });
  ASSERT_TRUE(reply.is_success());
  const auto& task = std::get<a2a::Task>(reply.result());
  EXPECT_EQ(task.status.state, a2a::TaskState::completed);
  ASSERT_TRUE(task.artifacts);
  std::string answer;
  for (const auto& part : (*task.artifacts).at(0).parts) {
    if (const auto* t = std::get_if<a2a::TextPart>(&part)) answer += t->text;
  }
  EXPECT_EQ(answer, "That name could not be greeted.");

  // The model was told why, in a few words rather than the text again.
  const auto requests = model.requests();
  ASSERT_GE(requests.size(), 2u);
  const json::array& messages = requests.back().body.at("messages").as_array();
  const json::object& tool_turn = messages.back().as_object();
  EXPECT_EQ(tool_turn.at("role"), "tool");
  const std::string told = json::serialize(tool_turn.at("content"));
  EXPECT_NE(told.find("String should match pattern '^[A-Za-z ]+$'"), std::string::npos) << told.substr(0, 500);
  EXPECT_LT(told.size(), 1'000u);
  server.stop();
}

}  // namespace
}  // namespace tarn_agents
