// A ReAct agent served with to_a2a, answering through the local Chat
// Completions endpoint, called by our own client and connector and by the
// official JS SDK client of both protocol lines.

#include "served_agent_support.hpp"

#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/a2a_connector.hpp"

#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"
#include "interop/node_peer.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace net = tarn_agents::net;

namespace tarn_agents {
namespace {

namespace json = boost::json;

using namespace tarn_agents::testing;

// How long cancel waits for a running task to stop.
constexpr double CANCEL_WAIT_MS = 5000.0;

// The servers and the agent are static, so the tests of a suite share one running set. A derived
// fixture such as ServedAgentJs is a suite of its own to GoogleTest: SetUpTestSuite runs again for
// it and assigns these pointers anew.
class ServedAgent : public ::testing::Test {
 protected:
  // The order matters. The model server must be running before base_url() is read, and both
  // environment variables are set before the agent is constructed, so construction and later runs
  // alike see the local endpoint. The agent is mounted before the HTTP server starts, so the
  // routes exist when the first request arrives.
  static void SetUpTestSuite() {
    model_server_ = new fake_openai::FakeOpenAIServer(fake_openai::parse_script(json::parse(WEATHER_SCRIPT)));
    model_server_->start();
    api_key_ = new fake_openai::ScopedEnv("OPENAI_API_KEY", "sk-test");
    base_url_ = new fake_openai::ScopedEnv("OPENAI_BASE_URL", model_server_->base_url());
    agent_ = new std::shared_ptr<LangGraphReactAgent>(std::make_shared<LangGraphReactAgent>(
        "weather_agent", "Answer weather questions with the tool.",
        LangGraphReactAgentOptions{.model = MODEL, .tools = ToolList{weather_tool()}}));
    // hardware_concurrency() may return 0 when the count is unknown. The max turns 0 or 1 into 2,
    // while a machine reporting 8 gets 8 threads.
    const int threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    server_ = new net::Server({.threads = threads});
    to_a2a(*agent_, weather_card()).mount(*server_);
    port_ = server_->start();
  }
  // The HTTP server goes first, so that no request is being served when the agent and then the
  // model server are destroyed. The two environment overrides are released after that, in the
  // reverse of the order in which they were set.
  static void TearDownTestSuite() {
    delete server_;
    delete agent_;
    delete model_server_;
    delete base_url_;
    delete api_key_;
  }

  // There is no trailing slash here. The client adds "/" because the protocol endpoint is mounted
  // at the root path, while the card lookup and the JS driver take the bare address.
  static std::string base_url() { return "http://127.0.0.1:" + std::to_string(port_); }
  static a2a::A2AClient client() { return a2a::A2AClient(net::Client(), base_url() + "/"); }

  static a2a::MessageSendParams params(std::string text) { return message_params(std::move(text)); }

  // Runs one streaming request to its end and returns the responses in order of arrival, errors
  // included, so callers check is_success() before reading a result. The coroutine captures the
  // text by reference, which holds because run_blocking hands back the finished vector before this
  // function returns.
  static std::vector<a2a::Response<a2a::Event>> stream_all(std::string text) {
    return aio::run_blocking([&]() -> aio::awaitable<std::vector<a2a::Response<a2a::Event>>> {
      // The request id is fixed so that the streaming test can check that the responses repeat it.
      auto events = client().send_message_streaming(params(text), "stream-1");
      std::vector<a2a::Response<a2a::Event>> out;
      while (auto r = co_await events.next()) out.push_back(std::move(*r));
      co_return out;
    });
  }

  // run_js_client is a free function and cannot read the protected port_, so this friend passes it
  // on. The value is meaningful once SetUpTestSuite has run; before that it is 0.
  friend int ServedAgentPort();
  static fake_openai::FakeOpenAIServer* model_server_;
  static fake_openai::ScopedEnv* api_key_;
  static fake_openai::ScopedEnv* base_url_;
  // A pointer to a shared_ptr lets TearDownTestSuite drop the fixture's reference at a chosen
  // moment. A plain static shared_ptr would keep the agent until the program exits.
  static std::shared_ptr<LangGraphReactAgent>* agent_;
  static net::Server* server_;
  static int port_;
};

fake_openai::FakeOpenAIServer* ServedAgent::model_server_ = nullptr;
fake_openai::ScopedEnv* ServedAgent::api_key_ = nullptr;
fake_openai::ScopedEnv* ServedAgent::base_url_ = nullptr;
int ServedAgentPort();
std::shared_ptr<LangGraphReactAgent>* ServedAgent::agent_ = nullptr;
net::Server* ServedAgent::server_ = nullptr;
int ServedAgent::port_ = 0;

int ServedAgentPort() { return ServedAgent::port_; }

// Joins the text parts in their stored order without a separator and skips parts of other kinds.
// Parts "Looking " and "up the sky." give "Looking up the sky.", so spacing has to come from the
// parts themselves.
std::string text_of(const a2a::Artifact& artifact) {
  std::string text;
  for (const auto& p : artifact.parts)
    if (const auto* t = std::get_if<a2a::TextPart>(&p)) text += t->text;
  return text;
}

// Flattens an event into one line, so that a whole run can be compared as a list of strings. The
// colon before the text is written even when there is no text: a submitted status without a
// message gives "status:submitted:", and a final completed one gives "status:completed:final:"
// followed by its message.
std::string describe(const a2a::Event& e) {
  if (const auto* s = std::get_if<a2a::TaskStatusUpdateEvent>(&e)) {
    std::string text;
    // at(0) and std::get throw if the message has no parts or starts with something other than
    // text, so an unexpected message shape fails the test instead of being shown as empty text.
    if (s->status.message) text = std::get<a2a::TextPart>(s->status.message->parts.at(0)).text;
    return "status:" + std::string(a2a::to_string(s->status.state)) + (s->final ? ":final" : "") + ":" + text;
  }
  // An absent last_chunk counts as false, so ":last" appears just for chunks that say so
  // explicitly. A missing artifact name likewise becomes an empty string.
  if (const auto* a = std::get_if<a2a::TaskArtifactUpdateEvent>(&e))
    return "artifact:" + a->artifact.name.value_or("") + (a->last_chunk.value_or(false) ? ":last" : "") + ":" +
           text_of(a->artifact);
  return "other";
}

// Follows one run with a tool call twice: first through the events as they arrive, then through
// the task that the server stored under the same id.
TEST_F(ServedAgent, StreamsTheRunAsTaskUpdates) {
  auto responses = stream_all(QUESTION);
  std::vector<std::string> seen;
  for (const auto& r : responses) {
    EXPECT_EQ(r.id, "stream-1");
    // The check has to stop the test here, because the next line reads the result of a response
    // that must be a success.
    ASSERT_TRUE(r.is_success());
    seen.push_back(describe(r.result()));
  }
  // The positions in this list are used again below: 3 is the tool call, 4 the first artifact
  // piece and 8 the last one. Adding or removing an expected event means moving those indices too.
  EXPECT_EQ(seen, (std::vector<std::string>{"status:submitted:", "status:working:",
                                            "status:working:Performing agent tasks",
                                            "status:working:Processing with tools: get_weather",
                                            "artifact:streaming_response:Looking ",
                                            "artifact:streaming_response:up the sky.",
                                            "status:working:Completed get_weather",
                                            "status:working:Agent thinking and activity finished",
                                            "artifact:streaming_response:last:" + ANSWER,
                                            "status:completed:final:Task completed successfully."}));
  // All pieces of the answer text are one artifact.
  const auto& first_piece = std::get<a2a::TaskArtifactUpdateEvent>(responses[4].result());
  const auto& last_piece = std::get<a2a::TaskArtifactUpdateEvent>(responses[8].result());
  // The shared id ties the pieces together. The first piece has append false and so opens the
  // artifact, and the later one has append true and so extends it.
  EXPECT_EQ(first_piece.artifact.artifact_id, last_piece.artifact.artifact_id);
  EXPECT_EQ(first_piece.append, false);
  EXPECT_EQ(last_piece.append, true);
  // The tool call's update carries the call and the time since the first record.
  const auto& call = std::get<a2a::TaskStatusUpdateEvent>(responses[3].result());
  ASSERT_TRUE(call.metadata);
  // The metadata is read as nested JSON, and at() throws on a missing key, so a change in its
  // shape fails the test at this point.
  EXPECT_EQ(call.metadata->at("tool_info").at("tool_calls").at(0).at("name"), "get_weather");
  EXPECT_TRUE(call.metadata->at("time").is_double());
  const auto& completed = std::get<a2a::TaskStatusUpdateEvent>(responses.back().result());
  EXPECT_TRUE(completed.metadata->contains("total_usage"));

  // The task as stored.
  a2a::Task task = aio::run_blocking([&]() -> aio::awaitable<a2a::Task> {
    // The task id was assigned during the run, so it is taken from the last streamed event. The
    // lookup thereby also shows that the task can still be read after its stream has ended.
    a2a::TaskQueryParams query;
    query.id = completed.task_id;
    auto r = co_await client().get_task(query);
    co_return r.result();
  });
  EXPECT_EQ(task.status.state, a2a::TaskState::completed);
  ASSERT_TRUE(task.artifacts);
  // Three pieces were streamed under one id, yet one artifact is stored. text_of joins its parts,
  // so the comparison below covers the whole text and not just the final piece.
  ASSERT_EQ(task.artifacts->size(), 1u);
  EXPECT_EQ((*task.artifacts)[0].name, "streaming_response");
  EXPECT_EQ(text_of((*task.artifacts)[0]), STREAMED_TEXT);
}

// The same question without streaming: the single reply holds the finished task, with the same
// text that the streaming test reads back from the store.
TEST_F(ServedAgent, SendAnswersWithTheCompletedTask) {
  auto reply = aio::run_blocking([&]() -> aio::awaitable<a2a::Response<a2a::SendMessageResult>> {
    co_return co_await client().send_message(params(QUESTION));
  });
  ASSERT_TRUE(reply.is_success());
  // std::get throws if the server answered with the other kind of result, a plain message instead
  // of a task.
  const auto& task = std::get<a2a::Task>(reply.result());
  EXPECT_EQ(task.status.state, a2a::TaskState::completed);
  ASSERT_TRUE(task.artifacts);
  EXPECT_EQ(text_of((*task.artifacts)[0]), STREAMED_TEXT);
}

TEST_F(ServedAgent, OurConnectorMergesWhatItStreams) {
  a2a::AgentCard card = aio::run_blocking([&] { return a2a::fetch_agent_card(net::Client(), base_url()); });
  // weather_card() was built before start() returned the port, yet the fetched card has to carry
  // the real address, since the connector is given nothing but the card.
  EXPECT_EQ(card.url, base_url() + "/");
  auto chunks = aio::run_blocking([&]() -> aio::awaitable<std::vector<json::object>> {
    auto stream = A2AConnector::astream_to_agent(card, QUESTION);
    std::vector<json::object> out;
    while (auto chunk = co_await stream.next()) out.push_back(std::move(*chunk));
    co_return out;
  });
  ASSERT_FALSE(chunks.empty());
  // This is a second, separate run of the same question. Comparing it with the last chunk of the
  // first run works because the scripted model gives the same answer both times.
  json::object merged = aio::run_blocking([&] { return A2AConnector::asend_to_agent(card, QUESTION); });
  EXPECT_EQ(merged.at("status"), "success");
  EXPECT_EQ(merged.at("task_state"), "completed");
  EXPECT_EQ(merged.at("content"), json::value(ANSWER));
  EXPECT_EQ(merged.at("content"), chunks.back().at("content"));
  EXPECT_EQ(merged.at("final"), chunks.back().at("final"));
}

TEST_F(ServedAgent, AFailedRunFailsTheTaskInsteadOfLeavingItWorking) {
  auto responses = stream_all("This will fail.");
  ASSERT_FALSE(responses.empty());
  const std::string last = describe(responses.back().result());
  // rfind with position 0 can match at the start of the string alone, which makes this a prefix
  // test. The wording between the prefix and the model's own message is left open.
  EXPECT_EQ(last.rfind("status:failed:final:Error: ", 0), 0u) << last;
  EXPECT_NE(last.find("the model refused"), std::string::npos) << last;
}

// The events made in one go leave together, but never wait for the next go:
// those made before the agent waits for its model (the task's start, the
// agent's first status) reach the client while the model still holds its
// answer.
TEST(ServedAgentWaits, TheEventsBeforeAWaitForTheModelReachTheClientMeanwhile) {
  // This test uses its own model server instead of the fixture's, because the script must hold
  // back the reply for 1500 ms.
  fake_openai::FakeOpenAIServer model(
      fake_openai::parse_script(json::parse(R"([{"reply": "Sunny.", "delay_ms": 1500}])")));
  model.start();
  fake_openai::ScopedEnv key("OPENAI_API_KEY", "sk-test");
  fake_openai::ScopedEnv url("OPENAI_BASE_URL", model.base_url());
  auto agent = std::make_shared<LangGraphReactAgent>("weather_agent", "Answer weather questions.",
                                                     LangGraphReactAgentOptions{.model = MODEL});
  net::Server server({.threads = 2});
  to_a2a(agent, weather_card()).mount(server);
  const std::string address = "http://127.0.0.1:" + std::to_string(server.start()) + "/";
  using Clock = std::chrono::steady_clock;
  // The arrival time is taken as soon as a response comes out of the stream; the order of events
  // alone would not show whether they had been held back.
  std::vector<std::pair<std::string, Clock::time_point>> arrivals;
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto events = a2a::A2AClient(net::Client(), address).send_message_streaming(message_params("Weather?"));
    while (auto r = co_await events.next())
      if (r->is_success()) arrivals.emplace_back(describe(r->result()), Clock::now());
  });
  server.stop();
  std::vector<std::string> seen;
  for (const auto& [event, at] : arrivals) seen.push_back(event);
  // This has to be an ASSERT: the timing check below reads positions 2 and 4, which are certain to
  // exist once the list has matched.
  ASSERT_EQ(seen, (std::vector<std::string>{"status:submitted:", "status:working:",
                                            "status:working:Performing agent tasks",
                                            "status:working:Agent thinking and activity finished",
                                            "artifact:final_response:last:Sunny.",
                                            "status:completed:final:Task completed successfully."}));
  // Position 2 is sent before the model is asked and position 4 carries its answer. With a reply
  // delayed by 1500 ms the gap should be about that long, and the limit of 1000 ms leaves 500 ms
  // for jitter. Events held until the answer would arrive almost together and fail.
  EXPECT_GE(arrivals[4].second - arrivals[2].second, std::chrono::milliseconds(1000));
}

// Runs the JS client driver and returns the object it prints.
json::object run_js_client(const std::string& sdk, const std::string& send_text, const std::string& stream_text,
                           const std::string& hang_text, const std::string& direct_text) {
  // The single quotes keep a question with spaces as one shell argument, so the texts passed in
  // must not contain a single quote themselves. The port belongs to the running fixture, so this
  // may be called from tests of that suite but not outside them.
  const std::string command = "node " + interop::source_dir() + "/tests/interop/a2a_server_client.mjs " + sdk + " " +
                              "http://127.0.0.1:" + std::to_string(ServedAgentPort()) + " '" + send_text + "' '" +
                              stream_text + "' '" + hang_text + "' '" + direct_text + "'";
  // The pipe carries standard output alone; what node writes to standard error goes to the test's
  // own error stream and does not disturb the JSON.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start node");
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  // parse throws when the driver printed nothing or something other than JSON, and as_object
  // throws when the value is not an object, so a broken run surfaces as an exception in the
  // calling test.
  return json::parse(out).as_object();
}

class ServedAgentJs : public ServedAgent, public ::testing::WithParamInterface<std::string> {
 protected:
  // One run of the driver per client line, shared by the tests that read it.
  static const json::object& js_client_run(const std::string& sdk) {
    // The map lives until the program ends, so the second test for a client line reuses the run of
    // the first. References into a std::map stay valid when later lines are added. If the driver
    // throws, nothing is stored and the next test tries again.
    static std::map<std::string, json::object> runs;
    auto found = runs.find(sdk);
    if (found == runs.end())
      found = runs.emplace(sdk, run_js_client(sdk, QUESTION, QUESTION, HANG_QUESTION, DIRECT_QUESTION)).first;
    return found->second;
  }
};

TEST_P(ServedAgentJs, TheJsClientRunsTheMainRoad) {
  const json::object& seen = js_client_run(GetParam());
  // A failed driver run may lack the fields read below, where at() would throw without context.
  // Stopping here prints the whole object instead.
  ASSERT_FALSE(seen.contains("failure")) << json::serialize(seen);
  EXPECT_TRUE(seen.at("warnings").as_array().empty()) << json::serialize(seen.at("warnings"));
  EXPECT_EQ(seen.at("card").at("name"), "Weather Agent");

  const auto& sent = seen.at("send").at("result");
  EXPECT_EQ(sent.at("state"), "completed");
  EXPECT_EQ(sent.at("artifacts").at(0).at("name"), "streaming_response");
  EXPECT_EQ(sent.at("artifacts").at(0).at("text"), json::value(STREAMED_TEXT));

  // Events become "kind", then ":state" and ":text" where present, so a working status without a
  // message gives "status-update:working". The is_string test also skips a text that is present
  // but null.
  std::vector<std::string> stream;
  for (const auto& e : seen.at("stream").as_array()) {
    std::string line(e.at("kind").as_string());
    if (const auto* state = e.as_object().if_contains("state")) line += ":" + std::string(state->as_string());
    if (const auto* text = e.as_object().if_contains("text"); text && text->is_string())
      line += ":" + std::string(text->as_string());
    stream.push_back(line);
  }
  // These are the ten events of the native streaming test, without artifact names and flags, so a
  // change to the event sequence has to be made in both lists.
  EXPECT_EQ(stream, (std::vector<std::string>{"status-update:submitted", "status-update:working",
                                              "status-update:working:Performing agent tasks",
                                              "status-update:working:Processing with tools: get_weather",
                                              "artifact-update:Looking ", "artifact-update:up the sky.",
                                              "status-update:working:Completed get_weather",
                                              "status-update:working:Agent thinking and activity finished",
                                              "artifact-update:" + ANSWER,
                                              "status-update:completed:Task completed successfully."}))
      << json::serialize(seen.at("stream"));
  EXPECT_EQ(seen.at("get").at("result").at("state"), "completed");

  const auto& canceled = seen.at("cancel").at("result");
  EXPECT_EQ(canceled.at("state"), "canceled");
  EXPECT_EQ(canceled.at("statusText"), "Task cancelled successfully by client request.");
  // The model would answer the hanging run after 30 s; cancel waits at most
  // 5 s for the run to stop, so the answer comes within that wait plus one
  // round trip. The 2 s over it cover node's client and a loaded ASan build.
  std::printf("cancel answered after %s ms\n", json::serialize(seen.at("cancelMs")).c_str());
  // to_number accepts an integer as well as a floating-point value, whichever the driver printed.
  // The limit works out at 5000 + 2000 = 7000 ms, far below the model's 30 s.
  EXPECT_LT(seen.at("cancelMs").to_number<double>(), CANCEL_WAIT_MS + 2000.0);
  // A canceled task cannot be canceled again.
  const auto& again = seen.at("cancelAgain");
  ASSERT_TRUE(again.as_object().contains("error")) << json::serialize(again);
  EXPECT_EQ(again.at("error").at("code"), -32002) << json::serialize(again);
}

// An answer without streamed text first is one artifact, "final_response",
// sent once as the last chunk.
TEST_P(ServedAgentJs, AnAnswerWithoutStreamedTextIsTheFinalResponseArtifact) {
  const json::object& seen = js_client_run(GetParam());
  ASSERT_FALSE(seen.contains("failure")) << json::serialize(seen);
  EXPECT_TRUE(seen.at("warnings").as_array().empty()) << json::serialize(seen.at("warnings"));
  const auto& direct = seen.at("direct");

  const auto& sent = direct.at("send").at("result");
  EXPECT_EQ(sent.at("state"), "completed");
  ASSERT_EQ(sent.at("artifacts").as_array().size(), 1u) << json::serialize(sent);
  EXPECT_EQ(sent.at("artifacts").at(0).at("name"), "final_response");
  EXPECT_EQ(sent.at("artifacts").at(0).at("text"), json::value(DIRECT_ANSWER));

  // Status updates are filtered out, so the size check counts artifact chunks alone: an answer
  // split into two chunks would fail it.
  std::vector<json::value> artifacts;
  for (const auto& e : direct.at("stream").as_array())
    if (e.at("kind") == "artifact-update") artifacts.push_back(e);
  ASSERT_EQ(artifacts.size(), 1u) << json::serialize(direct.at("stream"));
  EXPECT_EQ(artifacts[0].at("name"), "final_response");
  EXPECT_EQ(artifacts[0].at("text"), json::value(DIRECT_ANSWER));
  // One chunk both opens and closes the artifact, hence lastChunk true together with append false.
  EXPECT_EQ(artifacts[0].at("lastChunk"), true);
  EXPECT_EQ(artifacts[0].at("append"), false);
  const auto& last = direct.at("stream").as_array().back();
  EXPECT_EQ(last.at("kind"), "status-update");
  EXPECT_EQ(last.at("state"), "completed");
  // The 1.x client's events have no "final" flag.
  if (GetParam() != "v1") {
    EXPECT_EQ(last.at("final"), true);
  }
}

// The values are passed unchanged to the driver as its first argument, so a new client line must
// be known there as well. Three lines and two tests make six cases but, thanks to the cached
// result, three driver runs.
INSTANTIATE_TEST_SUITE_P(EveryClientLine, ServedAgentJs, ::testing::Values("v02", "v03", "v1"));

}  // namespace
}  // namespace tarn_agents
