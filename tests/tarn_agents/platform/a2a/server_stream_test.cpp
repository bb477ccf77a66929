// Streams, cancellation, resubscription and clients that go away, with our
// own client against the served scripted agent.

#include "server_test_support.hpp"

#include "tarn_agents/platform/net/sse.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace tarn_agents::testing {

using namespace tarn_agents::a2a;  // the layer under test
namespace {

// Turns an event into a short label, such as "task" or "status:working", so that a test can
// compare a whole stream with one list of strings.
std::string kind_of(const Event& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // T is the bare type, with const and the reference taken off, so that is_same_v can match.
        // Each alternative of Event needs a branch here, as nothing is returned after the last
        // one.
        if constexpr (std::is_same_v<T, Task>) return "task";
        if constexpr (std::is_same_v<T, Message>) return "message";
        if constexpr (std::is_same_v<T, TaskStatusUpdateEvent>) return "status:" + std::string(to_string(v.status.state));
        if constexpr (std::is_same_v<T, TaskArtifactUpdateEvent>) return "artifact";
      },
      e);
}

// Wraps the coroutine client in blocking calls, so that a test reads as a plain sequence of steps.
// The served agent and its executor are made anew for each test, which lets a test check the
// executor's count of runs as an exact number.
class ServerStream : public ::testing::Test {
 protected:
  // Collects responses until next() comes back empty, so it returns only when the server has ended
  // the stream; a script that hangs must not be followed with it. Capturing by reference works
  // here because run_blocking hands back the finished result before the arguments go away.
  std::vector<Response<Event>> stream_all(MessageSendParams params, json::value id) {
    return aio::run_blocking([&]() -> aio::awaitable<std::vector<Response<Event>>> {
      auto events = agent_.client().send_message_streaming(params, id);
      std::vector<Response<Event>> out;
      while (auto r = co_await events.next()) out.push_back(std::move(*r));
      co_return out;
    });
  }

  // Takes the lookup's success for granted; a test that expects an error calls the client itself.
  Task get_task(const std::string& id) {
    return aio::run_blocking([&]() -> aio::awaitable<Task> {
      TaskQueryParams params;
      params.id = id;
      auto r = co_await agent_.client().get_task(params);
      co_return r.result();
    });
  }

  Response<SendMessageResult> send(MessageSendParams params) {
    return aio::run_blocking([&]() -> aio::awaitable<Response<SendMessageResult>> {
      co_return co_await agent_.client().send_message(params);
    });
  }

  // For scripts known to answer with a task. A reply that is a bare message makes std::get throw,
  // which fails the test.
  Task send_for_task(MessageSendParams params) { return std::get<Task>(send(std::move(params)).result()); }

  // Waits (boundedly) until the task reaches `state`.
  Task await_state(const std::string& id, TaskState state) {
    // At most 500 rounds of 20 ms, about 10 seconds plus the requests. On a timeout it returns the
    // task as last seen, so the caller still has to check the state.
    Task task = get_task(id);
    for (int i = 0; i < 500 && task.status.state != state; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      task = get_task(id);
    }
    return task;
  }

  // A task can read as finished slightly before its run is taken off the handler's count, so tests
  // wait here before they check for 0. It gives up silently after about 5 seconds, and the check
  // that follows reports it.
  void await_no_runs() {
    for (int i = 0; i < 500 && agent_.handler().running_count() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Makes the send return while the run is still going; without it a send of "hang" would wait for
  // a run that does not end by itself. The emplace starts a new configuration and drops one
  // already set in the params.
  static MessageSendParams non_blocking(MessageSendParams params) {
    params.configuration.emplace();
    params.configuration->blocking = false;
    return params;
  }

  // Must stay above agent_: members are built in the order they are declared, and agent_ is built
  // from this pointer. The test keeps its share of it to read the execution count.
  std::shared_ptr<ScriptedExecutor> executor_ = std::make_shared<ScriptedExecutor>();
  ServedAgent agent_{executor_};
};

// Follows one scripted run twice, first as the events the client receives and then as the task the
// server has stored.
TEST_F(ServerStream, StreamsEveryEventInOrderUnderTheRequestIdAndRecordsThem) {
  auto responses = stream_all(message_params("stream"), "req-1");
  std::vector<std::string> kinds;
  for (const auto& r : responses) {
    EXPECT_EQ(r.id, "req-1");
    ASSERT_TRUE(r.is_success());
    kinds.push_back(kind_of(r.result()));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"status:submitted", "status:working", "artifact", "artifact", "artifact",
                                             "status:completed"}));
  const auto& last = std::get<TaskStatusUpdateEvent>(responses.back().result());
  EXPECT_TRUE(last.final);

  Task task = get_task(last.task_id);
  EXPECT_EQ(task.status.state, TaskState::completed);
  ASSERT_TRUE(task.artifacts);
  // Three artifact events but one stored artifact: the chunks are joined into it, and their parts
  // put together give the full text.
  ASSERT_EQ(task.artifacts->size(), 1u);
  std::string text;
  for (const auto& part : (*task.artifacts)[0].parts) text += std::get<TextPart>(part).text;
  EXPECT_EQ(text, "Hello world");
  // The user's message, then the earlier status message.
  ASSERT_TRUE(task.history);
  ASSERT_EQ(task.history->size(), 2u);
  EXPECT_EQ((*task.history)[0].role, Role::user);
  EXPECT_EQ(std::get<TextPart>((*task.history)[1].parts[0]).text, "Thinking");
  // The last status message stays on the status and is not in the history, which is why the
  // history holds two entries and not three.
  EXPECT_EQ(std::get<TextPart>(task.status.message->parts[0]).text, "Done");
}

// A send's result is one of two types, and the executor's reply decides which: "hello" becomes a
// task, while "message" is answered with a bare message.
TEST_F(ServerStream, SendAnswersWithTheTaskOrTheMessage) {
  Task task = send_for_task(message_params("hello"));
  EXPECT_EQ(task.status.state, TaskState::completed);
  ASSERT_TRUE(task.artifacts);
  EXPECT_EQ((*task.artifacts)[0].name, "final_response");
  EXPECT_EQ(std::get<TextPart>((*task.artifacts)[0].parts[0]).text, "hello");

  auto reply = send(message_params("message"));
  ASSERT_TRUE(reply.is_success());
  const auto& message = std::get<Message>(reply.result());
  EXPECT_EQ(std::get<TextPart>(message.parts[0]).text, "Plain reply");
}

// The second message carries the id of the task waiting for input, so it goes on with that task,
// in the same context, instead of opening a new one.
TEST_F(ServerStream, AFollowUpContinuesAWaitingTask) {
  Task asked = send_for_task(message_params("ask"));
  EXPECT_EQ(asked.status.state, TaskState::input_required);
  Task answered = send_for_task(message_params("Paris", asked.id));
  EXPECT_EQ(answered.id, asked.id);
  EXPECT_EQ(answered.context_id, asked.context_id);
  EXPECT_EQ(answered.status.state, TaskState::completed);
  std::vector<std::string> history;
  for (const auto& m : *answered.history) history.push_back(std::get<TextPart>(m.parts[0]).text);
  // The question was the task's status message while it waited; once the follow-up arrives it
  // moves into the history, ahead of the answer. "Thinking" is there twice, once for each run.
  EXPECT_EQ(history, (std::vector<std::string>{"ask", "Thinking", "Which city?", "Paris", "Thinking"}));
  EXPECT_EQ(executor_->executions.load(), 2);
}

// The run belongs to the server and not to the connection that started it, so it must reach its
// end with nobody reading.
TEST_F(ServerStream, AClientThatLeavesMidStreamLeavesTheRunGoing) {
  std::string task_id = aio::run_blocking([&]() -> aio::awaitable<std::string> {
    auto events = agent_.client().send_message_streaming(message_params("slow 10"), 1);
    std::string id;
    // Three events are enough to learn the task's id and leave most of the ten steps still to
    // come.
    for (int i = 0; i < 3; ++i) {
      auto r = co_await events.next();
      if (auto* s = std::get_if<TaskStatusUpdateEvent>(&r->result())) id = s->task_id;
    }
    co_return id;  // the stream (and its connection) is dropped here
  });
  ASSERT_FALSE(task_id.empty());
  Task task = await_state(task_id, TaskState::completed);
  EXPECT_EQ(task.status.state, TaskState::completed);
  EXPECT_EQ(task.history->size(), 12u);  // the message, "Thinking", 10 steps
  await_no_runs();
  EXPECT_EQ(agent_.handler().running_count(), 0u);
  // The server must also take new work after the dropped connection.
  EXPECT_EQ(send_for_task(message_params("after")).status.state, TaskState::completed);
}

TEST_F(ServerStream, CancelStopsAHangingRunAndEndsItsStream) {
  Task started = send_for_task(non_blocking(message_params("hang")));
  // The exact state depends on how far the run got before the answer was written, so only
  // completed is ruled out.
  EXPECT_NE(started.status.state, TaskState::completed);

  // A second client follows the task; its stream ends once the run stops.
  std::vector<std::string> followed;
  // Written by the follower's thread and read by this one, hence atomic. The followed list needs
  // no such care, as it is read only after the join.
  std::atomic<bool> attached{false};
  std::thread follower([&] {
    followed = aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
      net::Request request("POST", agent_.rpc_url(), {{"Content-Type", "application/json"}},
                           R"({"jsonrpc":"2.0","id":"r","method":"tasks/resubscribe","params":{"id":")" +
                               started.id + "\"}}");
      // The resubscribe request is posted by hand and its event stream read directly; each event's
      // data is then parsed as a stream response.
      auto response = co_await net::Client().stream(std::move(request));
      auto events = net::read_sse(response.body());
      std::vector<std::string> out;
      while (auto e = co_await events.next()) {
        out.push_back(kind_of(parse_stream_response(e->data).result()));
        // Set only after the first event is in the list, so whoever sees it true knows that the
        // snapshot has arrived.
        attached = true;
      }
      co_return out;
    });
  });
  // The follower has joined the run once it has the task snapshot.
  for (int i = 0; i < 1000 && !attached; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // The cancel has to come after the follower has joined. A client that resubscribes to a task
  // already ended gets the snapshot alone, and the comparison below would miss its second entry.
  auto canceled = aio::run_blocking([&]() -> aio::awaitable<Response<Task>> {
    TaskIdParams params;
    params.id = started.id;
    co_return co_await agent_.client().cancel_task(params);
  });
  // Returns only if the cancel really ended the follower's stream, so the join is part of the
  // check.
  follower.join();
  ASSERT_TRUE(canceled.is_success()) << canceled.error().message;
  EXPECT_EQ(canceled.result().status.state, TaskState::canceled);
  EXPECT_EQ(std::get<TextPart>(canceled.result().status.message->parts[0]).text, "Canceled by test");
  // The follower sees the snapshot, then the cancellation as the stream's end.
  EXPECT_EQ(followed, (std::vector<std::string>{"task", "status:canceled"}));
  await_no_runs();
  EXPECT_EQ(agent_.handler().running_count(), 0u);
  // Read again through tasks/get, to show that the cancellation was stored and not just answered.
  Task stored = get_task(started.id);
  EXPECT_EQ(stored.status.state, TaskState::canceled);
  EXPECT_EQ(std::get<TextPart>(stored.status.message->parts[0]).text, "Canceled by test");
}

// A task has one run at a time: a second message to a working task is
// refused, so a cancel stops the task's only run and nothing writes over the
// canceled state afterwards; the client streaming the run sees the cancel.
TEST_F(ServerStream, ACancelHoldsAndAWorkingTaskTakesNoSecondRun) {
  // Hands the task's id from the streaming thread to this one while the stream is still open,
  // since the rest of the test has to act during the run.
  std::promise<std::string> task_id_promise;
  std::vector<std::string> streamed;
  // A jthread joins when it is destroyed, so an ASSERT that leaves the test early does not end the
  // program with a thread still running.
  std::jthread streamer([&] {
    streamed = aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
      auto events = agent_.client().send_message_streaming(message_params("slow 15"), 1);
      std::vector<std::string> out;
      bool announced = false;
      while (auto r = co_await events.next()) {
        if (!r->is_success()) break;
        out.push_back(kind_of(r->result()));
        const auto* status = std::get_if<TaskStatusUpdateEvent>(&r->result());
        // A promise takes one value and throws on a second, and every status event carries the id,
        // so only the first one sets it.
        if (status && !announced) {
          announced = true;
          task_id_promise.set_value(status->task_id);
        }
      }
      // If the stream ends with no status event, the empty id releases the waiting get(), and the
      // ASSERT after it reports the failure.
      if (!announced) task_id_promise.set_value("");
      co_return out;
    });
  });
  const std::string task_id = task_id_promise.get_future().get();
  ASSERT_FALSE(task_id.empty());

  // Sent with the id of the running task. It must be refused at once, without waiting for the
  // first run to end.
  auto second = send(non_blocking(message_params("hang", task_id)));
  ASSERT_FALSE(second.is_success());
  EXPECT_EQ(second.error().code, error_code::INVALID_PARAMS);
  EXPECT_NE(second.error().message.find("still working"), std::string::npos) << second.error().message;

  auto canceled = aio::run_blocking([&]() -> aio::awaitable<Response<Task>> {
    TaskIdParams params;
    params.id = task_id;
    co_return co_await agent_.client().cancel_task(params);
  });
  // The streamed list is filled in by the other thread, so it may be read only after this join.
  streamer.join();
  ASSERT_TRUE(canceled.is_success()) << canceled.error().message;
  EXPECT_EQ(canceled.result().status.state, TaskState::canceled);
  ASSERT_FALSE(streamed.empty());
  EXPECT_EQ(streamed.back(), "status:canceled");
  // Longer than the first run would have taken: nothing replaced the cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  await_no_runs();
  EXPECT_EQ(get_task(task_id).status.state, TaskState::canceled);
  // A count of one shows that the refused message never reached the executor.
  EXPECT_EQ(executor_->executions.load(), 1);
}

// How many events lie between the first and the last depends on when the client joins the run, so
// only the two ends are compared.
TEST_F(ServerStream, AResubscribedClientFollowsTheRunToItsEnd) {
  Task started = send_for_task(non_blocking(message_params("slow 5")));
  auto kinds = aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
    net::Request request("POST", agent_.rpc_url(), {{"Content-Type", "application/json"}},
                         R"({"jsonrpc":"2.0","id":"r","method":"tasks/resubscribe","params":{"id":")" + started.id +
                             "\"}}");
    auto response = co_await net::Client().stream(std::move(request));
    auto events = net::read_sse(response.body());
    std::vector<std::string> out;
    while (auto e = co_await events.next()) out.push_back(kind_of(parse_stream_response(e->data).result()));
    co_return out;
  });
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds.front(), "task");
  EXPECT_EQ(kinds.back(), "status:completed");
}

// With no run left to follow, the stream is one event, the stored task, and then ends.
TEST_F(ServerStream, ResubscribingToAFinishedTaskGivesTheTaskAlone) {
  Task done = send_for_task(message_params("done"));
  auto body = post_raw(agent_.rpc_url(), R"({"jsonrpc":"2.0","id":3,"method":"tasks/resubscribe","params":{"id":")" +
                                              done.id + "\"}}")
                  .body;
  ASSERT_EQ(body.rfind("data: ", 0), 0u);
  // Takes the text between the 6 characters of "data: " and the end of that line.
  json::value first = json::parse(body.substr(6, body.find('\n') - 6));
  EXPECT_EQ(first.at("result").at("kind"), "task");
  EXPECT_EQ(first.at("result").at("status").at("state"), "completed");
  EXPECT_EQ(body.find("data: ", 6), std::string::npos);
}

// The stored history is the user's message and then "Thinking"; a length of 1 counts from the end,
// so the second one stays.
TEST_F(ServerStream, GetTaskKeepsTheLastHistoryMessages) {
  Task done = send_for_task(message_params("done"));
  auto r = aio::run_blocking([&]() -> aio::awaitable<Response<Task>> {
    TaskQueryParams params;
    params.id = done.id;
    params.history_length = 1;
    co_return co_await agent_.client().get_task(params);
  });
  ASSERT_EQ(r.result().history->size(), 1u);
  EXPECT_EQ(std::get<TextPart>((*r.result().history)[0].parts[0]).text, "Thinking");
}

TEST(ServerShutdown, StoppingWithRunsInProgressIsClean) {
  // Held outside the inner scope, so its count can still be read after the agent is gone.
  auto executor = std::make_shared<ScriptedExecutor>();
  {
    ServedAgent agent(executor);
    auto params = message_params("hang");
    params.configuration.emplace();
    params.configuration->blocking = false;
    auto started = aio::run_blocking([&]() -> aio::awaitable<Response<SendMessageResult>> {
      co_return co_await agent.client().send_message(params);
    });
    ASSERT_TRUE(started.is_success());
    // Proves that the run is in progress when the scope closes; otherwise the test would only stop
    // an idle server.
    EXPECT_EQ(agent.handler().running_count(), 1u);
  }  // the server stops and is destroyed with the run still waiting
  // Reaching this line is the main check: taking down the agent must not wait for a run that would
  // not end by itself.
  EXPECT_EQ(executor->executions.load(), 1);
}

// The url in the served card must be the address the server really listens on, so that a client
// can go from the card straight to the RPC endpoint.
TEST_F(ServerStream, ServesTheCardUnderBothPathsWithAReachableUrl) {
  for (std::string path : {"/.well-known/agent.json", "/.well-known/agent-card.json"}) {
    AgentCard card = aio::run_blocking([&] { return fetch_agent_card(net::Client(), agent_.base_url(), path); });
    EXPECT_EQ(card.name, "Scripted Server Agent");
    EXPECT_EQ(card.url, agent_.rpc_url());
    // The test card sets neither: the server names what it speaks.
    EXPECT_EQ(card.protocol_version, "0.3.0");
    EXPECT_EQ(card.preferred_transport, "JSONRPC");
  }
}

// The defaults fill gaps only. Both values differ from the "0.3.0" and "JSONRPC" that the server
// puts in by itself, so an overwritten field would show.
TEST(ServerCard, ARevisionAndTransportTheCardSetsAreServedAsSet) {
  AgentCard card = test_card();
  card.protocol_version = "0.2.5";
  card.preferred_transport = "HTTP+JSON";
  ServedAgent agent(std::make_shared<ScriptedExecutor>(), card);
  AgentCard served = aio::run_blocking([&] { return fetch_agent_card(net::Client(), agent.base_url()); });
  EXPECT_EQ(served.protocol_version, "0.2.5");
  EXPECT_EQ(served.preferred_transport, "HTTP+JSON");
}

}  // namespace
}  // namespace tarn_agents::testing
