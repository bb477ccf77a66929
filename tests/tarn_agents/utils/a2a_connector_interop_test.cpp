// The connector against the official JS SDK server running a scripted agent
// (tests/interop/a2a_peer_server.mjs).

#include "tarn_agents/utils/a2a_connector.hpp"

#include "interop/node_peer.hpp"
#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/a2a/server_test_support.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace tarn_agents {
namespace {

namespace json = boost::json;

class A2AConnectorInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new interop::NodePeer("a2a_peer_server.mjs");
    card_ = new a2a::AgentCard(aio::run_blocking([] { return a2a::fetch_agent_card(net::Client(), peer_->base_url()); }));
  }
  static void TearDownTestSuite() {
    delete card_;
    delete peer_;
  }

  static std::vector<json::object> stream(const a2a::AgentCard& card, std::string text, json::object kwargs = {}) {
    return aio::run_blocking([&]() -> aio::awaitable<std::vector<json::object>> {
      auto chunks = A2AConnector::astream_to_agent(card, text, kwargs);
      std::vector<json::object> out;
      while (auto chunk = co_await chunks.next()) out.push_back(std::move(*chunk));
      co_return out;
    });
  }

  static json::object send(std::string text, json::object kwargs = {}) {
    return aio::run_blocking([&] { return A2AConnector::asend_to_agent(*card_, text, kwargs); });
  }

  static int open_posts() {
    return aio::run_blocking([]() -> aio::awaitable<int> {
      auto r = co_await net::Client().get(peer_->base_url() + "/debug/open-posts");
      co_return static_cast<int>(r.json().at("open").as_int64());
    });
  }

  static interop::NodePeer* peer_;
  static a2a::AgentCard* card_;
};

interop::NodePeer* A2AConnectorInterop::peer_ = nullptr;
a2a::AgentCard* A2AConnectorInterop::card_ = nullptr;

TEST_F(A2AConnectorInterop, StreamYieldsToolProgressArtifactsAndTheFinalAnswerInOrder) {
  auto chunks = stream(*card_, "tools");
  struct Expected {
    const char* content;
    const char* task_state;
    bool final;
    std::size_t artifacts;
  };
  const Expected expected[] = {
      {"Thinking about it", "working", false, 0},
      {"Processing with tools: search", "working", false, 0},
      {"Completed search", "working", false, 0},
      {"File artifact: chart.png (8 bytes base64 data)", "working", true, 1},
      {"Hello", "working", false, 1},
      {" wor", "working", false, 1},
      {"ld", "completed", true, 1},  // the streamed answer lists its own artifact
      {"Hello world", "completed", true, 2},
  };
  ASSERT_EQ(chunks.size(), std::size(expected));
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chunks[i].at("status"), "success");
    EXPECT_EQ(chunks[i].at("content"), expected[i].content);
    EXPECT_EQ(chunks[i].at("task_state"), expected[i].task_state);
    EXPECT_EQ(chunks[i].at("final"), expected[i].final);
    if (chunks[i].contains("artifacts")) {
      EXPECT_EQ(chunks[i].at("artifacts").as_array().size(), expected[i].artifacts);
    }
    EXPECT_FALSE(chunks[i].at("task_id").as_string().empty());
  }
  // Tool progress carries the remote tool information and the thinking panel.
  const json::object& running = chunks[1].at("metadata").as_object();
  EXPECT_EQ(running.at("kind"), "agent_thinking_step");
  EXPECT_EQ(running.at("status"), "running");
  EXPECT_EQ(running.at("tool_info").at("tool_calls").at(0).at("name"), "search");
  EXPECT_TRUE(running.contains("thinking_and_activity_info"));
  EXPECT_EQ(chunks[2].at("metadata").at("status"), "finished");
  EXPECT_FALSE(chunks[1].at("timestamp").is_null());  // as the remote agent sent it

  const json::object& chart = chunks[3].at("artifacts").at(0).as_object();
  EXPECT_EQ(chart.at("name"), "chart.png");
  EXPECT_EQ(chart.at("content_type"), "file");
  EXPECT_EQ(chart.at("mime_type"), "image/png");
  EXPECT_EQ(chart.at("file_data"), "iVBORw0K");
  EXPECT_EQ(chunks[7].at("artifacts").at(1).at("name"), "streaming_response");
  EXPECT_EQ(chunks[7].at("metadata").at("kind"), "final_response");
  EXPECT_TRUE(chunks[7].at("metadata").as_object().contains("time"));
}

TEST_F(A2AConnectorInterop, SendMergesTheStreamIntoOneReply) {
  json::object reply = send("tools", json::object{{"metadata", json::object{{"user", "u1"}}}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : reply) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "task_state", "content", "task_id", "context_id", "final",
                                            "artifacts", "metadata"}));
  EXPECT_EQ(reply.at("status"), "success");
  EXPECT_EQ(reply.at("task_state"), "completed");
  EXPECT_EQ(reply.at("content"), "Hello world");
  EXPECT_EQ(reply.at("final"), true);
  EXPECT_EQ(reply.at("artifacts").as_array().size(), 2u);

  json::object message = send("message");
  EXPECT_EQ(message.at("content"), "Plain reply");
  EXPECT_EQ(message.at("final"), false);
  EXPECT_EQ(message.at("artifacts"), json::array{});
}

TEST_F(A2AConnectorInterop, ARemoteFailureIsAnErrorWithItsText) {
  auto chunks = stream(*card_, "fail");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].at("status"), "error");
  EXPECT_EQ(chunks[1].at("task_state"), "failed");
  EXPECT_EQ(chunks[1].at("final"), true);
  EXPECT_EQ(chunks[1].at("content"), "Error: the tool exploded");

  json::object reply = send("fail");
  EXPECT_EQ(reply.at("status"), "error");
  EXPECT_EQ(reply.at("content"), "Error: the tool exploded");
  EXPECT_EQ(reply.at("error_type"), "error");
}

// A second version of a file artifact reaches the caller with its own data,
// in its record and in the merged reply, where it replaces the first.
TEST_F(A2AConnectorInterop, ANewVersionOfAFileArtifactKeepsItsData) {
  auto chunks = stream(*card_, "versions");
  std::vector<json::object> file_chunks;
  for (const auto& chunk : chunks) {
    if (chunk.at("content").as_string().starts_with("File artifact: report.csv")) file_chunks.push_back(chunk);
  }
  ASSERT_EQ(file_chunks.size(), 2u);
  // The completed task's record lists the second version too.
  const json::object& last = chunks.back();
  ASSERT_EQ(last.at("artifacts").as_array().size(), 1u);
  EXPECT_EQ(last.at("artifacts").at(0).at("file_data"), "YSxiCjMsNAo=");
  EXPECT_EQ(file_chunks[0].at("artifacts").at(0).at("file_data"), "YSxiCjEsMgo=");
  EXPECT_EQ(file_chunks[1].at("artifacts").at(0).at("file_data"), "YSxiCjMsNAo=");
  EXPECT_EQ(file_chunks[1].at("artifacts").at(0).at("description"), "second draft");

  json::object reply = send("versions");
  EXPECT_EQ(reply.at("content"), "Report ready");
  const json::array& artifacts = reply.at("artifacts").as_array();
  ASSERT_EQ(artifacts.size(), 1u);
  EXPECT_EQ(artifacts[0].at("file_data"), "YSxiCjMsNAo=");
  EXPECT_EQ(artifacts[0].at("description"), "second draft");
}

// A failed or canceled task keeps the ids the stream reported in the reply.
TEST_F(A2AConnectorInterop, AFailedOrCanceledReplyKeepsTheTaskIds) {
  for (const char* script : {"fail", "canceled"}) {
    SCOPED_TRACE(script);
    auto chunks = stream(*card_, script);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back().at("task_state"), script == std::string("fail") ? "failed" : "canceled");
    json::object reply = send(script);
    EXPECT_EQ(reply.at("status"), "error");
    EXPECT_EQ(reply.at("task_state"), script == std::string("fail") ? "failed" : "canceled");
    EXPECT_FALSE(reply.at("task_id").as_string().empty());
    EXPECT_FALSE(reply.at("context_id").as_string().empty());
  }
}

TEST_F(A2AConnectorInterop, ACutConnectionEndsWithOneErrorCarryingTheRealText) {
  auto chunks = stream(*card_, "cut");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].at("content"), "About to drop");
  const json::object& error = chunks[1];
  EXPECT_EQ(error.at("status"), "error");
  EXPECT_EQ(error.at("error_type"), "client_side_exception");
  EXPECT_EQ(error.at("final"), true);
  EXPECT_EQ(error.at("artifacts"), json::array{});
  EXPECT_FALSE(error.contains("message"));
  const std::string text(error.at("content").as_string());
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text, "Unknown error");

  json::object reply = send("cut");
  EXPECT_EQ(reply.at("status"), "error");
  EXPECT_EQ(reply.at("content"), json::value(text));
  EXPECT_EQ(reply.at("message"), json::value("An unexpected error occurred: " + text));
}

TEST_F(A2AConnectorInterop, ProtocolErrorRepliesGiveNothing) {
  const json::object kwargs{{"task_id", "no-such-task"}};
  EXPECT_TRUE(stream(*card_, "tools", kwargs).empty());
  json::object reply = send("tools", kwargs);
  EXPECT_EQ(reply.at("content"), "No response received");
  EXPECT_EQ(reply.at("task_state"), "failed");
  EXPECT_EQ(reply.at("final"), true);
}

TEST_F(A2AConnectorInterop, TransportAndOptionFailuresBecomeOneErrorRecord) {
  a2a::AgentCard nowhere = *card_;
  nowhere.url = "http://127.0.0.1:1/";
  auto refused = stream(nowhere, "hi");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].at("error_type"), "client_side_exception");

  auto bad_option = stream(*card_, "hi", json::object{{"http_kwargs", json::object{{"proxies", "x"}}}});
  ASSERT_EQ(bad_option.size(), 1u);
  EXPECT_EQ(bad_option[0].at("content"), "Unsupported HTTP client option: 'proxies'");

  auto with_options = stream(*card_, "echo",
                             json::object{{"http_kwargs", json::object{{"timeout", 30}, {"headers", json::object{{"X-T", "1"}}}}}});
  ASSERT_EQ(with_options.size(), 1u);
  EXPECT_EQ(with_options[0].at("content"), "echo");
}

TEST_F(A2AConnectorInterop, ClosingTheStreamClosesItsConnection) {
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto chunks = A2AConnector::astream_to_agent(*card_, std::string("slow"));
    auto first = co_await chunks.next();
    EXPECT_EQ(first->at("content"), "tick 0");
    co_await chunks.aclose();
  });
  int open = -1;
  for (int attempt = 0; attempt < 500 && open != 0; ++attempt) {
    open = open_posts();
    if (open != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(open, 0);
}

TEST_F(A2AConnectorInterop, BlockingSendGivesTheSameReplyInsideAndOutsideALoop) {
  json::object outside = A2AConnector::send_to_agent(*card_, std::string("echo"));
  json::object inside = aio::run_blocking([&]() -> aio::awaitable<json::object> {
    co_return A2AConnector::send_to_agent(*card_, std::string("echo"));
  });
  for (const char* key : {"status", "task_state", "content", "final", "artifacts"})
    EXPECT_EQ(outside.at(key), inside.at(key)) << key;
  EXPECT_EQ(outside.at("content"), "echo");
  EXPECT_NE(outside.at("task_id"), inside.at("task_id"));
}

// An agent whose card says it does not stream answers through message/send:
// the connector reports the finished task as one record and merges it so.
TEST(A2AConnectorWithoutStreaming, TheAgentsOneAnswerIsTheStream) {
  interop::NodePeer peer("a2a_peer_server.mjs", {"--no-streaming"});
  const a2a::AgentCard card =
      aio::run_blocking([&] { return a2a::fetch_agent_card(net::Client(), peer.base_url()); });
  ASSERT_EQ(card.capabilities.streaming, false);
  auto chunks = aio::run_blocking([&]() -> aio::awaitable<std::vector<json::object>> {
    auto stream = A2AConnector::astream_to_agent(card, std::string("echo me"));
    std::vector<json::object> out;
    while (auto chunk = co_await stream.next()) out.push_back(std::move(*chunk));
    co_return out;
  });
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].at("status"), "success");
  EXPECT_EQ(chunks[0].at("task_state"), "completed");
  EXPECT_EQ(chunks[0].at("content"), "echo me");
  EXPECT_EQ(chunks[0].at("final"), true);

  const json::object reply = A2AConnector::send_to_agent(card, std::string("echo this"));
  EXPECT_EQ(reply.at("status"), "success");
  EXPECT_EQ(reply.at("task_state"), "completed");
  EXPECT_EQ(reply.at("content"), "echo this");
  const json::object failed = A2AConnector::send_to_agent(card, std::string("fail"));
  EXPECT_EQ(failed.at("status"), "error");
  EXPECT_EQ(failed.at("content"), "Error: the tool exploded");
}

// Counts ticks on the loop it runs on until told to stop.
aio::awaitable<void> tick_until(std::atomic<int>& ticks, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    co_await aio::sleep(std::chrono::milliseconds(2));
    ++ticks;
  }
}

TEST(A2AConnectorInLoop, BlockingSendInsideALoopKeepsItsTimerTicking) {
  // Our own served agent: "slow 5" answers after five status updates 20 ms
  // apart, so the send takes a while.
  tarn_agents::testing::ServedAgent served;
  const a2a::AgentCard card =
      aio::run_blocking([&] { return a2a::fetch_agent_card(net::Client(), served.base_url()); });
  const std::string script = "slow 5";
  json::object outside = A2AConnector::send_to_agent(card, script);

  std::atomic<int> ticks{0};
  std::atomic<bool> stop{false};
  int before = -1;
  int after = -1;
  json::object inside = aio::run_blocking([&]() -> aio::awaitable<json::object> {
    aio::asio::co_spawn(co_await aio::asio::this_coro::executor, tick_until(ticks, stop), aio::asio::detached);
    while (ticks.load() == 0) co_await aio::sleep(std::chrono::milliseconds(1));
    before = ticks.load();
    json::object reply = A2AConnector::send_to_agent(card, script);
    after = ticks.load();
    stop.store(true);
    co_return reply;
  });

  EXPECT_GT(after, before) << "the caller's loop stood still during the send";
  for (const char* key : {"status", "task_state", "content", "final", "artifacts"})
    EXPECT_EQ(outside.at(key), inside.at(key)) << key;
  EXPECT_EQ(inside.at("status"), "success");
  EXPECT_EQ(inside.at("task_state"), "completed");
  EXPECT_NE(outside.at("task_id"), inside.at("task_id"));
}

}  // namespace
}  // namespace tarn_agents
