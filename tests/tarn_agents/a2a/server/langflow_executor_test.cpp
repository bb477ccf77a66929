// A Langflow agent served with to_a2a over the local Langflow server,
// called by the official JS SDK client and by our own client: the flow's
// events as working updates, its answer as the task's artifact, the task id
// as the Langflow session, and failures as failed tasks.

#include "executor_test_support.hpp"
#include "served_agent_support.hpp"

#include "fakes/langflow/fake_langflow_server.hpp"
#include "interop/node_peer.hpp"
#include "tarn_agents/a2a/server/langflow_executor.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdio>

namespace tarn_agents {
namespace {

namespace json = boost::json;

const std::string LANGFLOW_ANSWER = "Hello! How can I help you today?";

std::shared_ptr<LangflowAgent> flow_agent(const std::string& base_url) {
  return std::make_shared<LangflowAgent>("flow_agent", "Answers through a flow.", "chat-flow",
                                         LangflowAgentOptions{.base_url = base_url, .api_key = "lf-key"});
}

// An agent whose stream breaks after its first record, as a faulty subclass might.
class BreakingAgent : public LangflowAgent {
 public:
  using LangflowAgent::LangflowAgent;
  aio::AsyncGenerator<A2AStreamRecord> arun_a2a_stream(std::string query, RunArgs args) override {
    return aio::AsyncGenerator<A2AStreamRecord>(
        [this, query, args](aio::Yield<A2AStreamRecord> yield) -> aio::awaitable<void> {
          A2AStreamRecord first = _create_initial_status_event(json::value("s"));
          co_await yield(std::move(first));
          throw common::ValueError("the stream broke");
        });
  }
};

class ServedLangflowAgent : public ::testing::Test {
 protected:
  void SetUp() override { langflow_.start(); }
  void TearDown() override { server_.stop(); }

  void serve(const std::shared_ptr<LangflowAgent>& agent) {
    to_a2a(agent, tarn_agents::testing::weather_card()).mount(server_);
    port_ = server_.start();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<a2a::Event> stream_all(const std::string& text) {
    return aio::run_blocking([&]() -> aio::awaitable<std::vector<a2a::Event>> {
      a2a::A2AClient client(net::Client(), base_url() + "/");
      auto events = client.send_message_streaming(tarn_agents::testing::message_params(text), "stream-1");
      std::vector<a2a::Event> out;
      while (auto r = co_await events.next()) out.push_back(r->result());
      co_return out;
    });
  }

  json::object ask_with_js_client(const std::string& text) const {
    const std::string command = "node " + interop::source_dir() + "/tests/interop/a2a_send_client.mjs " + base_url() +
                                " '" + text + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start node");
    std::string out;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return json::parse(out).as_object();
  }

  fake_langflow::FakeLangflowServer langflow_;
  net::Server server_{{.threads = 2}};
  int port_ = 0;
};

const a2a::TaskStatusUpdateEvent& last_status(const std::vector<a2a::Event>& events) {
  return std::get<a2a::TaskStatusUpdateEvent>(events.back());
}

std::string status_text(const a2a::TaskStatusUpdateEvent& update) {
  if (!update.status.message) return {};
  return std::get<a2a::TextPart>(update.status.message->parts.at(0)).text;
}

TEST_F(ServedLangflowAgent, TheJsClientSeesTheFlowWorkAndItsAnswer) {
  serve(flow_agent(langflow_.base_url()));
  auto seen = ask_with_js_client("Hello, how are you?");
  ASSERT_FALSE(seen.contains("exception")) << json::serialize(seen);
  const auto& send = seen.at("send").as_object();
  EXPECT_EQ(send.at("state"), "completed") << json::serialize(seen);
  EXPECT_EQ(send.at("artifacts"), (json::array{json::object{{"name", "final_response"}, {"text", LANGFLOW_ANSWER}}}));

  const auto& stream = seen.at("stream").as_array();
  ASSERT_GE(stream.size(), 6u) << json::serialize(seen);
  EXPECT_EQ(stream[2], (json::object{{"state", "working"}, {"final", false}, {"text", "Performing agent tasks"}}));
  for (std::size_t i = 3; i + 2 < stream.size(); ++i) {
    EXPECT_EQ(stream[i].at("state"), "working");
    EXPECT_EQ(stream[i].at("text").as_string().rfind("{'event': 'token'", 0), 0u) << json::serialize(stream[i]);
  }
  EXPECT_EQ(stream[stream.size() - 2], (json::object{{"artifact", "final_response"}, {"text", LANGFLOW_ANSWER}}));
  EXPECT_EQ(stream.back(),
            (json::object{{"state", "completed"}, {"final", true}, {"text", "Task completed successfully."}}));
}

TEST_F(ServedLangflowAgent, TheTaskIdIsTheLangflowSession) {
  serve(flow_agent(langflow_.base_url()));
  auto events = stream_all("My name is Alice");
  const auto& done = last_status(events);
  EXPECT_EQ(done.status.state, a2a::TaskState::completed);
  const auto runs = langflow_.requests_to("/api/v1/run/");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].json.at("session_id"), json::value(done.task_id));
  EXPECT_EQ(runs[0].query, "stream=true");
  EXPECT_EQ(langflow_.history("chat-flow", done.task_id).size(), 2u);
}

TEST_F(ServedLangflowAgent, AFailingFlowFailsTheTask) {
  serve(flow_agent(langflow_.base_url()));
  langflow_.fail_next({.path_prefix = "/api/v1/run/", .status = 500});
  auto events = stream_all("Hello");
  const auto& failed = last_status(events);
  EXPECT_EQ(failed.status.state, a2a::TaskState::failed);
  EXPECT_TRUE(failed.final);
  EXPECT_EQ(status_text(failed).rfind("A2A streaming failed: Server error '500 Internal Server Error'", 0), 0u)
      << status_text(failed);
}

TEST_F(ServedLangflowAgent, AStreamThatRaisesFailsTheTaskWithTheExecutorsText) {
  serve(std::make_shared<BreakingAgent>("breaking", "Breaks.", "chat-flow",
                                        LangflowAgentOptions{.base_url = langflow_.base_url(), .api_key = "k"}));
  auto events = stream_all("Hello");
  bool executor_failure = false;
  for (const auto& event : events) {
    if (const auto* update = std::get_if<a2a::TaskStatusUpdateEvent>(&event))
      executor_failure = executor_failure || status_text(*update) == "Error during Langflow execution: the stream broke";
  }
  EXPECT_TRUE(executor_failure);
  EXPECT_EQ(last_status(events).status.state, a2a::TaskState::failed);
}

TEST(LangflowExecutor, ServesOnlyLangflowAgents) {
  try {
    LangflowA2AExecutor executor(std::make_shared<LangGraphReactAgent>("graph", "x"));
    FAIL();
  } catch (const common::TypeError& e) {
    EXPECT_STREQ(e.what(), "Expected LangflowAgent instance, got LangGraphReactAgent");
  }
  testing::LogCapture log(testing::EXECUTORS_LOGGER);  // the executors' loggers
  LangflowA2AExecutor executor(flow_agent("http://127.0.0.1:1"));
  EXPECT_EQ(task_configurable_kwargs("thread_id", "task-1"),
            (json::object{{"configurable", json::object{{"thread_id", "task-1"}}}}));
  EXPECT_EQ(log.messages(logkit::INFO), std::vector<std::string>{"Initialized LangflowA2AExecutor for agent 'flow_agent'"});
}

}  // namespace
}  // namespace tarn_agents
