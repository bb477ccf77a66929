// The server's answers to bad input, over real HTTP: each gets the protocol's
// error and the server goes on serving.

#include "server_test_support.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace net = tarn_agents::net;

namespace tarn_agents::testing {

using namespace tarn_agents::a2a;  // the layer under test
namespace {

// GoogleTest builds a fresh fixture for each test, so every test here talks to its own ServedAgent
// and finds no tasks left by another. The helpers split the work: send_body writes a request as
// text, rpc posts it and hands back the reply as an object. Tests that look at the HTTP status,
// the headers or the exact bytes call post_raw themselves.
class ServerJsonRpc : public ::testing::Test {
 protected:
  // A JSON-RPC error travels in the body of a 200, so any other status is a failure even for the
  // bad requests. The check does not stop the test, and as_object needs a JSON object, so replies
  // such as a 413 or an event stream must not go through here.
  json::object rpc(const std::string& body) {
    net::Response r = post_raw(agent_.rpc_url(), body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().as_object();
  }

  // The text is spliced into the JSON as it stands, so a caller passes it already escaped; the
  // surrogate test relies on that to send raw escapes. Extra fields start with their own comma and
  // land in the message, after parts. The closing braces end the message, the params and the
  // request, in that order.
  std::string send_body(const std::string& text, const std::string& extra_message_fields = "") {
    return R"({"jsonrpc":"2.0","id":7,"method":"message/send","params":{"message":{"kind":"message","role":"user","messageId":"m1","parts":[{"kind":"text","text":")" +
           text + "\"}]" + extra_message_fields + "}}}";
  }

  ServedAgent agent_;
};

// One row of the table: the body to post and what the reply must hold. The id is the one expected
// back: the request's own where it is usable, null where the body is no JSON, is no object or has
// an id of a kind not allowed.
struct BadRequest {
  std::string name;
  std::string body;
  std::int64_t code;
  json::value id;
  std::string mentions;  // a text the error message must contain
};

// All rows go to one server in turn, so a request that upset it would also show in the rows after
// it and in the ordinary send at the end.
TEST_F(ServerJsonRpc, AnswersBadInputWithTheProtocolErrors) {
  // Some rows also fix the order of the checks. The negative history length names a task that does
  // not exist, yet expects INVALID_PARAMS, so params are checked before the task is looked up. The
  // push config rows send empty params and still expect the "not supported" code. The out-of-range
  // numbers, such as 1e400 and -2e308, lie past the largest double, about 1.8e308, and the error
  // must give the path to the number.
  const std::vector<BadRequest> cases = {
      {"not JSON", "{\"jsonrpc\": ", error_code::PARSE_ERROR, nullptr, "Invalid JSON payload"},
      {"a batch", "[]", error_code::INVALID_REQUEST, nullptr, "JSON object"},
      {"no version", R"({"id":1,"method":"tasks/get","params":{"id":"x"}})", error_code::INVALID_REQUEST, 1,
       "jsonrpc"},
      {"wrong version", R"({"jsonrpc":"1.0","id":"a","method":"tasks/get"})", error_code::INVALID_REQUEST, "a",
       "jsonrpc"},
      {"method not a text", R"({"jsonrpc":"2.0","id":2,"method":5})", error_code::INVALID_REQUEST, 2, "method"},
      {"id of a wrong kind", R"({"jsonrpc":"2.0","id":{"a":1},"method":"tasks/get"})", error_code::INVALID_REQUEST,
       nullptr, "id"},
      {"unknown method", R"({"jsonrpc":"2.0","id":3,"method":"tasks/explode","params":{}})",
       error_code::METHOD_NOT_FOUND, 3, "tasks/explode"},
      {"no params", R"({"jsonrpc":"2.0","id":4,"method":"message/send"})", error_code::INVALID_PARAMS, 4,
       "params"},
      {"params not an object", R"({"jsonrpc":"2.0","id":4,"method":"tasks/get","params":[1]})",
       error_code::INVALID_PARAMS, 4, "params"},
      {"message without parts",
       R"({"jsonrpc":"2.0","id":5,"method":"message/send","params":{"message":{"role":"user","messageId":"m"}}})",
       error_code::INVALID_PARAMS, 5, "params.message.parts"},
      // A message holds at least one part, sent or streamed.
      {"a message with no part",
       R"({"jsonrpc":"2.0","id":5,"method":"message/send","params":{"message":{"role":"user","messageId":"m","parts":[]}}})",
       error_code::INVALID_PARAMS, 5, "params.message.parts: must hold at least one part"},
      {"a streamed message with no part",
       R"({"jsonrpc":"2.0","id":5,"method":"message/stream","params":{"message":{"role":"user","messageId":"m","parts":[]}}})",
       error_code::INVALID_PARAMS, 5, "params.message.parts: must hold at least one part"},
      {"a negative history length",
       R"({"jsonrpc":"2.0","id":6,"method":"tasks/get","params":{"id":"no-such-task","historyLength":-1}})",
       error_code::INVALID_PARAMS, 6, "params.historyLength: must not be negative"},
      {"a negative history length in a send",
       R"({"jsonrpc":"2.0","id":6,"method":"message/send","params":{"message":{"role":"user","messageId":"m","parts":[{"kind":"text","text":"x"}]},"configuration":{"historyLength":-3}}})",
       error_code::INVALID_PARAMS, 6, "params.configuration.historyLength: must not be negative"},
      {"a part of an unknown kind",
       R"({"jsonrpc":"2.0","id":5,"method":"message/send","params":{"message":{"role":"user","messageId":"m","parts":[{"kind":"video"}]}}})",
       error_code::INVALID_PARAMS, 5, "params.message.parts[0]"},
      // A number beyond a double would be written back as no JSON number.
      {"a number out of range in metadata",
       R"({"jsonrpc":"2.0","id":5,"method":"message/send","params":{"message":{"role":"user","messageId":"m","parts":[{"kind":"text","text":"x"}],"metadata":{"big":1e400}}}})",
       error_code::INVALID_PARAMS, 5, "params.message.metadata.big: number out of range"},
      {"a number out of range in a data part",
       R"({"jsonrpc":"2.0","id":5,"method":"message/send","params":{"message":{"role":"user","messageId":"m","parts":[{"kind":"text","text":"x"},{"kind":"data","data":{"n":[1,{"v":-2e308}]}}]}}})",
       error_code::INVALID_PARAMS, 5, "params.message.parts[1].data.n[1].v"},
      {"a number out of range in the request metadata",
       R"({"jsonrpc":"2.0","id":5,"method":"message/send","params":{"message":{"role":"user","messageId":"m","parts":[{"kind":"text","text":"x"}]},"metadata":{"a":{"b":1E999}}}})",
       error_code::INVALID_PARAMS, 5, "params.metadata.a.b"},
      {"unknown task", R"({"jsonrpc":"2.0","id":6,"method":"tasks/get","params":{"id":"no-such-task"}})",
       error_code::TASK_NOT_FOUND, 6, "no-such-task"},
      {"cancel of an unknown task", R"({"jsonrpc":"2.0","id":6,"method":"tasks/cancel","params":{"id":"nope"}})",
       error_code::TASK_NOT_FOUND, 6, "nope"},
      {"push config", R"({"jsonrpc":"2.0","id":8,"method":"tasks/pushNotificationConfig/set","params":{}})",
       error_code::PUSH_NOTIFICATION_NOT_SUPPORTED, 8, "Push Notification"},
      {"push config list", R"({"jsonrpc":"2.0","id":8,"method":"tasks/pushNotificationConfig/list","params":{}})",
       error_code::PUSH_NOTIFICATION_NOT_SUPPORTED, 8, "Push Notification"},
      {"extended card", R"({"jsonrpc":"2.0","id":9,"method":"agent/getAuthenticatedExtendedCard"})",
       error_code::AUTHENTICATED_EXTENDED_CARD_NOT_CONFIGURED, 9, "Extended Card"},
  };
  for (const auto& c : cases) {
    // The same checks run for each row, so a failure needs the row's name to tell which body
    // caused it.
    SCOPED_TRACE(c.name);
    json::object response = rpc(c.body);
    EXPECT_EQ(response.at("jsonrpc"), "2.0");
    EXPECT_EQ(response.at("id"), c.id);
    // A JSON-RPC response holds either a result or an error, never both.
    EXPECT_FALSE(response.contains("result"));
    const auto& error = response.at("error").as_object();
    EXPECT_EQ(error.at("code").as_int64(), c.code);
    // Only a fragment is matched, so the wording around it may change as long as the field, method
    // or task at fault is still named.
    EXPECT_NE(std::string(error.at("message").as_string()).find(c.mentions), std::string::npos)
        << error.at("message").as_string();
  }
  // Still serving.
  json::object ok = rpc(send_body("still here"));
  EXPECT_EQ(ok.at("result").at("status").at("state"), "completed");
}

// A data part may nest deeply; only nesting past any reasonable reader's
// limit is a parse error.
TEST_F(ServerJsonRpc, AcceptsDeeplyNestedDataParts) {
  // Builds a data part holding the number 1 inside that many arrays: depth 3 gives [[[1]]]. The
  // request, params, message, parts, part and data object around it add six levels, so 200 makes
  // 206 in all.
  auto with_depth = [](int depth) {
    std::string data = std::string(depth, '[') + "1" + std::string(depth, ']');
    return R"({"jsonrpc":"2.0","id":1,"method":"message/send","params":{"message":{"role":"user","messageId":"m",)"
           R"("parts":[{"kind":"text","text":"deep"},{"kind":"data","data":{"d":)" +
           data + "}}]}}}";
  };
  // A parser left at Boost.JSON's default depth of 32 would refuse this body, so the case holds
  // only while the limit is set higher.
  json::object accepted = rpc(with_depth(200));
  EXPECT_TRUE(accepted.contains("result")) << json::serialize(accepted);
  json::object refused = rpc(with_depth(5000));
  // The refusal is an ordinary JSON-RPC error in a 200 reply, since rpc checks the status here
  // too.
  EXPECT_EQ(refused.at("error").at("code"), error_code::PARSE_ERROR);
}

// JSON's grammar allows an escape of a lone surrogate; UTF-8 cannot hold one,
// so it is stored as U+FFFD, and a proper pair stays the character it encodes.
TEST_F(ServerJsonRpc, AcceptsLoneSurrogateEscapesAsTheReplacementCharacter) {
  // These three bytes are U+FFFD in UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(\ud800 alone)", replacement + " alone"},
      {R"(low \uDC00)", "low " + replacement},
      {R"(\ud800\u0041)", replacement + "A"},
      {R"(\ud800\ud800\udc00)", replacement + "\xF0\x90\x80\x80"},
      {R"(\\ud800 is text)", R"(\ud800 is text)"},
      {R"(pair \ud83d\ude00)", "pair \xF0\x9F\x98\x80"},
  };
  for (const auto& [escaped, stored] : cases) {
    SCOPED_TRACE(escaped);
    json::object sent = rpc(send_body(escaped));
    ASSERT_TRUE(sent.contains("result")) << json::serialize(sent);
    // The scripted agent gives the message's text back as its first artifact, so the text compared
    // has been parsed, run through the executor and written out again.
    const auto& artifact = sent.at("result").at("artifacts").as_array().at(0);
    EXPECT_EQ(artifact.at("parts").at(0).at("text").as_string(), stored);
  }
}

// One request on its own connection, read until the server closes it.
std::string raw_exchange(int port, const std::string& request) {
  namespace asio = boost::asio;
  asio::io_context ctx;
  asio::ip::tcp::socket socket(ctx);
  // The cast is needed because braces do not allow an int to narrow to the port's unsigned short.
  socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  // The request has to carry "Connection: close": the loop below reads until the connection ends
  // and would otherwise wait on a kept-alive one.
  asio::write(socket, asio::buffer(request));
  std::string reply;
  char buffer[4096];
  // The end of the connection arrives as an error code too, and that is the normal way out of the
  // loop. The last read then returns 0 bytes, so nothing stray is appended. Any other read error
  // also ends it, with what came so far as the reply.
  boost::system::error_code ec;
  while (!ec) reply.append(buffer, socket.read_some(asio::buffer(buffer), ec));
  return reply;
}

// Both requests are written by hand to control the exact request line and headers.
TEST_F(ServerJsonRpc, ServesHeadOfTheCardAndAbsoluteFormTargets) {
  // The port follows the last colon, as the first one belongs to the scheme: a base URL ending in
  // ":8123" gives 8123.
  const int port = std::stoi(agent_.base_url().substr(agent_.base_url().rfind(':') + 1));
  auto head = raw_exchange(port, "HEAD /.well-known/agent-card.json HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("application/json"), std::string::npos) << head;
  // The reply stops at the blank line after the headers: a HEAD answer describes the card but
  // carries no body.
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

  const std::string body = send_body("absolute");
  // The request line holds the whole URL instead of only the path, and the Host header names
  // another host; the request must be served all the same.
  auto reply = raw_exchange(port, "POST " + agent_.rpc_url() + " HTTP/1.1\r\nHost: elsewhere\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  // The 4 skips the blank line itself. Everything after it is parsed as one JSON text, so the body
  // must come without chunk framing.
  json::value answer = json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
  EXPECT_EQ(answer.at("result").at("status").at("state"), "completed");
}

// A send without a configuration is answered once its task has ended, so the task is already
// completed when the cancel goes out, with no waiting needed.
TEST_F(ServerJsonRpc, RefusesAFinishedTaskAndContinuingIt) {
  json::object sent = rpc(send_body("first"));
  const std::string task_id(sent.at("result").at("id").as_string());
  json::object cancel =
      rpc(R"({"jsonrpc":"2.0","id":1,"method":"tasks/cancel","params":{"id":")" + task_id + "\"}}");
  EXPECT_EQ(cancel.at("error").at("code").as_int64(), error_code::TASK_NOT_CANCELABLE);
  EXPECT_NE(std::string(cancel.at("error").at("message").as_string()).find("completed"), std::string::npos);

  // The task id goes in as an extra message field, which makes the message a follow-up. A finished
  // task gives INVALID_PARAMS, while the unknown one below gives TASK_NOT_FOUND.
  json::object follow_up = rpc(send_body("again", R"(,"taskId":")" + task_id + "\""));
  EXPECT_EQ(follow_up.at("error").at("code").as_int64(), error_code::INVALID_PARAMS);
  EXPECT_NE(std::string(follow_up.at("error").at("message").as_string()).find("terminal state"),
            std::string::npos);

  json::object unknown = rpc(send_body("again", R"(,"taskId":"no-such-task")"));
  EXPECT_EQ(unknown.at("error").at("code").as_int64(), error_code::TASK_NOT_FOUND);
}

// The message names a task that does not exist. Even so the reply is a 200 event stream, and the
// error is its single event.
TEST_F(ServerJsonRpc, AStreamErrorComesAsOneEventWithTheRequestId) {
  const std::string body =
      R"({"jsonrpc":"2.0","id":"s-1","method":"message/stream","params":{"message":{"role":"user","messageId":"m","taskId":"missing","parts":[{"kind":"text","text":"x"}]}}})";
  net::Response r = post_raw(agent_.rpc_url(), body);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type").value_or(""), "text/event-stream");
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" check. It is an ASSERT because the parse below cuts off exactly those 6 characters.
  ASSERT_EQ(r.body.rfind("data: ", 0), 0u) << r.body;
  json::value event = json::parse(r.body.substr(6));
  EXPECT_EQ(event.at("id"), "s-1");
  EXPECT_EQ(event.at("error").at("code").as_int64(), error_code::TASK_NOT_FOUND);
  EXPECT_EQ(r.body.find("data: ", 6), std::string::npos);
}

// A failing executor is no protocol error: the send still has a result, a task in state failed
// whose status message carries the reason.
TEST_F(ServerJsonRpc, ExecutorFailureFailsTheTask) {
  json::object sent = rpc(send_body("boom"));
  const auto& task = sent.at("result").as_object();
  EXPECT_EQ(task.at("status").at("state"), "failed");
  EXPECT_EQ(task.at("status").at("message").at("parts").at(0).at("text"), "Agent execution error: boom");
}

// The result of a response's text, as the server wrote it.
std::string result_text(const std::string& response) {
  // The marker is 9 characters long, and the one further character taken off is the response's
  // closing brace. For {"id":7,"result":{"a":1}} the marker is at 8 and the size is 25, so 7
  // characters from 17 on are kept: {"a":1}. This needs result to be the last member, written
  // without spaces.
  const auto at = response.find(R"("result":)");
  return at == std::string::npos ? "" : response.substr(at + 9, response.size() - at - 10);
}

// A send is answered with its task as the store keeps it (shared, not
// copied, for a task of much text): the same bytes tasks/get answers with;
// a history cut for the answer leaves the stored task whole.
TEST_F(ServerJsonRpc, ASendAnswersItsTaskAsTasksGetReadsIt) {
  // One small text and one of 307200 characters, to cover both ways of keeping a task.
  for (const std::string& text : {std::string("short"), std::string(300 * 1024, 'w')}) {
    SCOPED_TRACE(text.size());
    net::Response sent = post_raw(agent_.rpc_url(), send_body(text));
    ASSERT_EQ(sent.status, 200);
    const std::string task_id(sent.json().at("result").at("id").as_string());
    net::Response got = post_raw(
        agent_.rpc_url(), R"({"jsonrpc":"2.0","id":7,"method":"tasks/get","params":{"id":")" + task_id + "\"}}");
    ASSERT_EQ(got.status, 200);
    // Bytes are compared, not parsed values, so a different member order or number format would
    // show as well. Two replies without a result would both give an empty text, which the parse
    // below does not accept.
    EXPECT_EQ(result_text(sent.body), result_text(got.body));
    EXPECT_EQ(json::parse(result_text(sent.body)).at("history").as_array().size(), 2u);  // the message, "Thinking"

    std::string cut_body = send_body(text);
    // The body ends in }}}, so two characters from the end is just after the message's own brace.
    cut_body.insert(cut_body.size() - 2, R"(,"configuration":{"historyLength":1})");  // within params
    json::object cut = rpc(cut_body);
    const auto& history = cut.at("result").at("history").as_array();
    ASSERT_EQ(history.size(), 1u);
    // The cut keeps the newest entry, so the user's message is the one left out.
    EXPECT_EQ(history.at(0).at("parts").at(0).at("text"), "Thinking");
    const std::string cut_id(cut.at("result").at("id").as_string());
    json::object stored =
        rpc(R"({"jsonrpc":"2.0","id":8,"method":"tasks/get","params":{"id":")" + cut_id + "\"}}");
    EXPECT_EQ(stored.at("result").at("history").as_array().size(), 2u);
  }
}

// A body over the limit is refused at the HTTP level with a 413, not with a JSON-RPC error, and
// the next request on the same server is served.
TEST_F(ServerJsonRpc, RefusesBodiesOverTheLimitAndGoesOn) {
  // This server has its own limit of 1024 bytes: the 4096 characters of text alone pass it, while
  // the short send below stays well under.
  ServedAgent small(std::make_shared<ScriptedExecutor>(), test_card(), {.threads = 2, .body_limit = 1024});
  net::Response r = post_raw(small.rpc_url(), send_body(std::string(4096, 'x')));
  EXPECT_EQ(r.status, 413);
  net::Response ok = post_raw(small.rpc_url(), send_body("fits"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json().at("result").at("status").at("state"), "completed");
}

// With streaming switched off in the card, message/stream gets a plain JSON error body, not an
// event stream, so the reply is read with json().
TEST_F(ServerJsonRpc, StreamingNeedsTheCapability) {
  ServedAgent no_stream(std::make_shared<ScriptedExecutor>(), test_card(false));
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"message/stream","params":{"message":{"role":"user","messageId":"m","parts":[{"kind":"text","text":"x"}]}}})";
  net::Response r = post_raw(no_stream.rpc_url(), body);
  EXPECT_EQ(r.json().at("error").at("code").as_int64(), error_code::UNSUPPORTED_OPERATION);
}

}  // namespace
}  // namespace tarn_agents::testing
