// The A2A client against the official JS SDK server running a scripted agent.

#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "interop/node_peer.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace tarn_agents::a2a {
namespace {

MessageSendParams user_message(std::string text, std::optional<std::string> task_id = std::nullopt) {
  Message m;
  m.role = Role::user;
  m.message_id = common::uuid4();
  m.parts.push_back(TextPart{std::move(text), std::nullopt});
  m.task_id = std::move(task_id);
  return MessageSendParams{std::move(m), std::nullopt, json::object{{"tool_configs", json::object{}}}};
}

class A2AClientInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new interop::NodePeer("a2a_peer_server.mjs"); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  static MessageSendParams params_for(std::string text, std::optional<std::string> task_id = std::nullopt) {
    return user_message(std::move(text), std::move(task_id));
  }

  static A2AClient client() { return A2AClient(net::Client(), peer_->base_url() + "/"); }

  // Streams `text` and collects every response until the stream ends.
  static std::vector<Response<Event>> stream_all(std::string text, json::value id) {
    return aio::run_blocking([&]() -> aio::awaitable<std::vector<Response<Event>>> {
      auto events = client().send_message_streaming(params_for(text), id);
      std::vector<Response<Event>> out;
      while (auto r = co_await events.next()) out.push_back(std::move(*r));
      co_return out;
    });
  }

  static int open_posts() {
    return aio::run_blocking([&]() -> aio::awaitable<int> {
      auto r = co_await net::Client().get(peer_->base_url() + "/debug/open-posts");
      co_return static_cast<int>(r.json().at("open").as_int64());
    });
  }

  static interop::NodePeer* peer_;
};

interop::NodePeer* A2AClientInterop::peer_ = nullptr;

TEST_F(A2AClientInterop, FetchesTheCardBelowTheBaseAddress) {
  for (std::string base : {peer_->base_url(), peer_->base_url() + "//"}) {
    AgentCard card = aio::run_blocking([&] { return fetch_agent_card(net::Client(), base); });
    EXPECT_EQ(card.name, "Scripted Agent");
    EXPECT_EQ(card.url, peer_->base_url() + "/");
    EXPECT_EQ(card.capabilities.streaming, true);
    ASSERT_EQ(card.skills.size(), 1u);
    EXPECT_EQ(card.skills[0].tags, (std::vector<std::string>{"test", "a2a"}));
  }
  try {
    aio::run_blocking([&] { return fetch_agent_card(net::Client(), peer_->base_url() + "/broken"); });
    FAIL();
  } catch (const common::ValidationError& e) {
    EXPECT_EQ(e.field(), "AgentCard.name");
  }
  EXPECT_THROW(aio::run_blocking([&] { return fetch_agent_card(net::Client(), peer_->base_url() + "/none"); }),
               ClientHttpError);
}

TEST_F(A2AClientInterop, StreamsEveryEventInOrderUnderTheRequestId) {
  auto responses = stream_all("tools", "req-1");
  std::vector<std::string> kinds;
  for (const auto& r : responses) {
    ASSERT_TRUE(r.is_success());
    EXPECT_EQ(r.id, "req-1");
    kinds.push_back(std::string(event_to_json(r.result()).at("kind").as_string()));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"task", "status-update", "status-update", "status-update",
                                             "artifact-update", "artifact-update", "artifact-update",
                                             "artifact-update", "artifact-update", "status-update"}));
  const auto& tool = std::get<TaskStatusUpdateEvent>(responses[2].result());
  EXPECT_EQ(tool.metadata->at("tool_info").at("tool_calls").at(0).at("name"), "search");
  const auto& chart = std::get<TaskArtifactUpdateEvent>(responses[4].result());
  EXPECT_EQ(std::get<FileWithBytes>(std::get<FilePart>(chart.artifact.parts.at(0)).file).bytes, "iVBORw0K");
  const auto& middle = std::get<TaskArtifactUpdateEvent>(responses[6].result());
  EXPECT_EQ(middle.append, true);
  EXPECT_EQ(get_text_parts(middle.artifact.parts), (std::vector<std::string>{" wor"}));
  const auto& last = std::get<TaskStatusUpdateEvent>(responses.back().result());
  EXPECT_TRUE(last.final);
  EXPECT_EQ(last.status.state, TaskState::completed);
}

TEST_F(A2AClientInterop, AnErrorResponseIsNotASuccess) {
  auto responses = aio::run_blocking([&]() -> aio::awaitable<std::vector<Response<Event>>> {
    auto events = client().send_message_streaming(params_for("tools", "no-such-task"), 9);
    std::vector<Response<Event>> out;
    while (auto r = co_await events.next()) out.push_back(std::move(*r));
    co_return out;
  });
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_FALSE(responses[0].is_success());
  EXPECT_EQ(responses[0].error().code, error_code::TASK_NOT_FOUND);
  EXPECT_EQ(responses[0].id, 9);
}

TEST_F(A2AClientInterop, ACutConnectionRaisesAtThePullThatMeetsIt) {
  std::size_t received = 0;
  EXPECT_THROW(aio::run_blocking([&]() -> aio::awaitable<void> {
                 auto events = client().send_message_streaming(params_for("cut"));
                 while (co_await events.next()) ++received;
               }),
               common::ConnectionError);
  EXPECT_EQ(received, 2u);  // the task and the one status update
}

TEST_F(A2AClientInterop, ClosingTheStreamClosesTheConnection) {
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto events = client().send_message_streaming(params_for("slow"));
    auto first = co_await events.next();
    EXPECT_TRUE(first.has_value());
    co_await events.aclose();
  });
  // The peer notices the closed socket on its next write (every 20 ms).
  int open = -1;
  for (int attempt = 0; attempt < 500 && open != 0; ++attempt) {
    open = open_posts();
    if (open != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(open, 0);
}

TEST_F(A2AClientInterop, SendGetAndCancel) {
  aio::run_blocking([&]() -> aio::awaitable<void> {
    A2AClient c = client();
    auto sent = co_await c.send_message(params_for("echo me"));
    EXPECT_TRUE(sent.is_success());
    const Task& task = std::get<Task>(sent.result());
    EXPECT_EQ(task.status.state, TaskState::completed);
    EXPECT_EQ(task.artifacts->at(0).name, "final_response");
    EXPECT_EQ(get_text_parts(task.artifacts->at(0).parts), (std::vector<std::string>{"echo me"}));

    // Arguments are named first: g++ 12 destroys braced temporaries inside a
    // co_await expression twice.
    TaskQueryParams query{task.id, std::nullopt, std::nullopt};
    auto got = co_await c.get_task(query);
    EXPECT_TRUE(got.is_success());
    EXPECT_EQ(got.result().id, task.id);

    TaskIdParams finished{task.id, std::nullopt};
    auto cancel_done = co_await c.cancel_task(finished);
    EXPECT_FALSE(cancel_done.is_success());
    EXPECT_EQ(cancel_done.error().code, error_code::TASK_NOT_CANCELABLE);

    TaskQueryParams unknown{"no-such-task", std::nullopt, std::nullopt};
    auto missing = co_await c.get_task(unknown);
    EXPECT_EQ(missing.error().code, error_code::TASK_NOT_FOUND);

    auto reply = co_await c.send_message(params_for("message"));
    EXPECT_EQ(get_text_parts(std::get<Message>(reply.result()).parts), (std::vector<std::string>{"Plain reply"}));

    MessageSendParams background = params_for("hang");
    background.configuration = MessageSendConfiguration{std::nullopt, false, std::nullopt, std::nullopt};
    auto started = co_await c.send_message(std::move(background));
    const std::string hanging = std::get<Task>(started.result()).id;
    TaskIdParams running{hanging, std::nullopt};
    auto cancelled = co_await c.cancel_task(running);
    EXPECT_TRUE(cancelled.is_success());
    EXPECT_EQ(cancelled.result().id, hanging);
  });
}

TEST_F(A2AClientInterop, TransportFailuresRaise) {
  const TaskQueryParams query{"t", std::nullopt, std::nullopt};
  EXPECT_THROW(
      aio::run_blocking([&] { return A2AClient(net::Client(), peer_->base_url() + "/missing").get_task(query); }),
      ClientHttpError);
  // A port nobody listens on: the peer's port after it was released would
  // race, so use port 1 (privileged, never served here).
  EXPECT_THROW(aio::run_blocking([&] {
                 return A2AClient(net::Client(), "http://127.0.0.1:1/").get_task(query);
               }),
               common::ConnectionError);
}

// The SDK's server with a card that says it does not stream: it refuses
// message/stream, so a client that follows the card sends message/send.
class A2AClientWithoutStreaming : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new interop::NodePeer("a2a_peer_server.mjs", {"--no-streaming"}); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  static std::vector<Response<Event>> stream_all(const A2AClient& client, MessageSendParams params, json::value id) {
    return aio::run_blocking([&]() -> aio::awaitable<std::vector<Response<Event>>> {
      auto events = client.send_message_streaming(std::move(params), id);
      std::vector<Response<Event>> out;
      while (auto r = co_await events.next()) out.push_back(std::move(*r));
      co_return out;
    });
  }

  static AgentCard card() {
    return aio::run_blocking([] { return fetch_agent_card(net::Client(), peer_->base_url()); });
  }

  static interop::NodePeer* peer_;
};

interop::NodePeer* A2AClientWithoutStreaming::peer_ = nullptr;

TEST_F(A2AClientWithoutStreaming, TheCardsAnswerArrivesThroughTheStreamAsOneItem) {
  const AgentCard without = card();
  ASSERT_EQ(without.capabilities.streaming, false);
  const A2AClient client(net::Client(), without);

  auto task = stream_all(client, user_message("tools"), "send-1");
  ASSERT_EQ(task.size(), 1u);
  ASSERT_TRUE(task[0].is_success()) << task[0].error().message;
  EXPECT_EQ(task[0].id, "send-1");
  const Task& done = std::get<Task>(task[0].result());
  EXPECT_EQ(done.status.state, TaskState::completed);
  ASSERT_TRUE(done.artifacts);
  EXPECT_EQ(done.artifacts->back().name, "final_response");
  EXPECT_EQ(get_text_parts(done.artifacts->back().parts), (std::vector<std::string>{"Hello world"}));

  auto message = stream_all(client, user_message("message"), 2);
  ASSERT_EQ(message.size(), 1u);
  EXPECT_EQ(get_text_parts(std::get<Message>(message[0].result()).parts), (std::vector<std::string>{"Plain reply"}));

  auto refused = stream_all(client, user_message("tools", "no-such-task"), 3);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_FALSE(refused[0].is_success());
  EXPECT_EQ(refused[0].error().code, error_code::TASK_NOT_FOUND);
  EXPECT_EQ(refused[0].id, 3);
}

TEST_F(A2AClientWithoutStreaming, ACardThatAllowsStreamingOrSaysNothingIsStreamedTo) {
  // The peer refuses the stream: what it answers shows which method went out.
  AgentCard streaming = card();
  for (const std::optional<bool> says : {std::optional<bool>(true), std::optional<bool>()}) {
    streaming.capabilities.streaming = says;
    auto answers = stream_all(A2AClient(net::Client(), streaming), user_message("tools"), 4);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_FALSE(answers[0].is_success());
    EXPECT_EQ(answers[0].error().code, error_code::UNSUPPORTED_OPERATION);
  }
}

TEST(A2AStreamResponse, ParsesOneEventData) {
  auto ok = parse_stream_response(
      R"({"jsonrpc":"2.0","id":"r","result":{"kind":"message","role":"agent","messageId":"m","parts":[]}})");
  EXPECT_TRUE(std::holds_alternative<Message>(ok.result()));
  auto err = parse_stream_response(R"({"jsonrpc":"2.0","id":"r","error":{"code":-32603,"message":"boom"}})");
  EXPECT_EQ(err.error().message, "boom");
  EXPECT_THROW(parse_stream_response("not json"), ClientJsonError);
  EXPECT_THROW(parse_stream_response(R"({"jsonrpc":"2.0","id":"r","result":{"kind":"other"}})"),
               common::ValidationError);
  // An error beside "result": null is an error response; asking it for its
  // result raises the peer's code and message.
  auto beside = parse_stream_response(R"({"jsonrpc":"2.0","id":"r","result":null,"error":{"code":-32001,"message":"gone"}})");
  ASSERT_FALSE(beside.is_success());
  try {
    (void)beside.result();
    ADD_FAILURE() << "result() of an error response returned";
  } catch (const JsonRpcErrorResponse& e) {
    EXPECT_EQ(e.code, -32001);
    EXPECT_STREQ(e.what(), "JSON-RPC error -32001: gone");
  }
}

// A loopback peer whose answers carry the id of another request.
TEST(A2AClientAnswers, AResponseWithAnotherRequestsIdIsRefused) {
  net::Server server;
  const std::string event = R"({"jsonrpc":"2.0","id":"other","result":{"kind":"message","role":"agent","messageId":"m","parts":[]}})";
  server.route("POST", "/", [event](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
    if (ex.request().body.find("message/stream") == std::string::npos)
      co_return net::ServerResponse::text(event, 200, "application/json");
    co_await ex.start_sse();
    co_await ex.send_data(event);
    co_return net::ServerResponse{};
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.start()) + "/";
  Message m;
  m.role = Role::user;
  m.message_id = "q";
  MessageSendParams params{m, std::nullopt, std::nullopt};
  EXPECT_THROW(aio::run_blocking([&] { return A2AClient(net::Client(), url).send_message(params, "mine"); }),
               ClientJsonError);
  EXPECT_THROW(aio::run_blocking([&]() -> aio::awaitable<void> {
                 auto events = A2AClient(net::Client(), url).send_message_streaming(params, "mine");
                 while (co_await events.next()) {
                 }
               }),
               ClientJsonError);
  server.stop();
}

}  // namespace
}  // namespace tarn_agents::a2a
