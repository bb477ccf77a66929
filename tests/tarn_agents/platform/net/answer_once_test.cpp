// Each request goes out once and reads only its own answer, on every path a
// request can take: the client's own writer and reader, curl (which the
// client leaves a request to when a proxy variable is set, here one that
// no_proxy turns off for the server) and the KeepAliveClient. A scripted
// server misbehaves on loopback: it closes a kept connection once it read a
// request, writes answers nobody asked for while a connection is idle, adds
// trailer fields, announces how long it keeps an idle connection.

#include "support/raw_loopback_server.hpp"
#include "support/through_curl.hpp"
#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/net/keep_alive_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;
namespace asio = boost::asio;
using asio::ip::tcp;
using std::chrono::milliseconds;

// Named: the folder's tests are compiled as one unit.
namespace answer_once {

// What the server does with a request of one kind ("POST /2").
struct Reply {
  enum class Close { no, fin, reset, fin_300_ms_later };
  // Written once the request is read whole; nothing when empty.
  std::string answer;
  // Written 50 ms after the answer (the request is answered by then).
  std::string later;
  Close close = Close::no;
  // The answer waits until this many requests of the kind arrived (on
  // other connections), so that the client holds as many open at once.
  int held_for = 0;
};

std::string ok_answer(const std::string& body, const std::string& fields = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + fields + "\r\n" + body;
}

// "B2-ok" for a request to /2: whoever reads it reads the second request's answer.
std::string own_body(const std::string& kind) { return "B" + kind.substr(kind.find('/') + 1) + "-ok"; }

// Answers each request as its kind's script says: the n-th request of a
// kind gets the n-th reply (the last one after that), a kind without one
// the answer of its own. Each connection is served on a thread of its own.
class HostileServer {
 public:
  explicit HostileServer(std::map<std::string, std::vector<Reply>> script) : script_(std::move(script)) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  int connections() const { return server_.connections(); }
  // How many requests of `kind` arrived.
  int received(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    auto found = received_.find(kind);
    return found == received_.end() ? 0 : found->second;
  }

 private:
  void serve(tcp::socket& socket) {
    std::string buffer, head, body;
    while (tarn_agents::testing::read_request(socket, buffer, head, body)) {
      const Reply reply = next_reply(head.substr(0, head.find(' ', head.find(' ') + 1)));
      boost::system::error_code ec;
      if (!reply.answer.empty()) asio::write(socket, asio::buffer(reply.answer), ec);
      if (!reply.later.empty()) {
        std::this_thread::sleep_for(milliseconds(50));
        asio::write(socket, asio::buffer(reply.later), ec);
      }
      switch (reply.close) {
        case Reply::Close::no:
          continue;
        case Reply::Close::fin:
          return;
        case Reply::Close::reset:
          socket.set_option(asio::socket_base::linger(true, 0), ec);
          return;
        case Reply::Close::fin_300_ms_later:
          std::this_thread::sleep_for(milliseconds(300));
          return;
      }
    }
  }

  Reply next_reply(const std::string& kind) {
    std::unique_lock lock(mutex_);
    const int n = ++received_[kind];
    changed_.notify_all();
    Reply reply{ok_answer(own_body(kind))};
    if (auto found = script_.find(kind); found != script_.end())
      reply = found->second[std::min<std::size_t>(n, found->second.size()) - 1];
    // Bounded, so that a client that never opens as many connections fails
    // the test instead of holding the server.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return received_[kind] >= reply.held_for; });
    return reply;
  }

  const std::map<std::string, std::vector<Reply>> script_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> received_;
  tarn_agents::testing::RawLoopbackServer server_{[this](tcp::socket& socket, int) { serve(socket); },
                                                  tarn_agents::testing::RawLoopbackServer::Serving::concurrently};
};

// The paths a request can take.
enum class Path { own, curl, keep_alive };

std::string name_of(Path path) {
  switch (path) {
    case Path::own:
      return "OwnWriter";
    case Path::curl:
      return "Curl";
    case Path::keep_alive:
      return "KeepAliveClient";
  }
  return "";
}

using tarn_agents::testing::ThroughCurl;

// One request ("POST /2", a POST carrying "hello"), made after a pause.
struct Call {
  std::string kind;
  milliseconds pause{0};
};

// What a request came to: "status|field names|body", or its failure.
std::string answered(int status, const net::Headers& fields, const std::string& body) {
  std::string names;
  for (const auto& field : fields) names += field.first + ";";
  return std::to_string(status) + "|" + names + "|" + body;
}

// Whether `text` names the status 101 (not a port or size holding those digits).
bool names_101(const std::string& text) {
  for (auto at = text.find("101"); at != std::string::npos; at = text.find("101", at + 1)) {
    const bool digit_before = at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1]));
    const bool digit_after = at + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 3]));
    if (!digit_before && !digit_after) return true;
  }
  return false;
}

std::string failed(const common::Error& e) {
  const std::string text = e.what();
  if (dynamic_cast<const common::ConnectionError*>(&e)) {
    if (text.find("may have been processed") != std::string::npos) return "failed: may have been processed";
    if (names_101(text)) return "failed: 101";
  }
  return std::string("failed: ") + e.kind() + ": " + text;
}

// `kind` as "POST /2" (a POST carries "hello").
aio::awaitable<std::string> call_client(const HostileServer& server, std::string kind, bool streamed) {
  const auto space = kind.find(' ');
  const std::string method = kind.substr(0, space);
  net::Request request(method, server.url(kind.substr(space + 1)), {}, method == "POST" ? "hello" : "");
  try {
    net::Client client;
    if (streamed) {
      auto stream = co_await client.stream(std::move(request));
      std::string body = co_await stream.read();
      co_return answered(stream.status, stream.headers, body);
    }
    auto response = co_await client.request(std::move(request));
    co_return answered(response.status, response.headers, response.body);
  } catch (const common::Error& e) {
    co_return failed(e);
  }
}

// The outcomes of `calls`, made one after another by one client on `path`
// (on the Client's paths, from one loop: they share its kept connections).
std::vector<std::string> run(Path path, const HostileServer& server, const std::vector<Call>& calls,
                             bool streamed = false) {
  if (path == Path::keep_alive) {
    net::KeepAliveClient client;
    std::vector<std::string> outcomes;
    for (const auto& call : calls) {
      std::this_thread::sleep_for(call.pause);
      try {
        auto response = client.post(server.url(call.kind.substr(call.kind.find(' ') + 1)), "hello", {});
        outcomes.push_back(answered(response.status, response.headers, response.body));
      } catch (const common::Error& e) {
        outcomes.push_back(failed(e));
      }
    }
    return outcomes;
  }
  ThroughCurl through_curl(path == Path::curl);
  return aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
    std::vector<std::string> outcomes;
    for (const auto& call : calls) {
      co_await aio::sleep(call.pause);
      outcomes.push_back(co_await call_client(server, call.kind, streamed));
    }
    co_return outcomes;
  });
}

struct Case {
  const char* name;
  std::map<std::string, std::vector<Reply>> script;
  std::vector<Call> calls;
  std::vector<std::string> outcomes;
  // How often the last call's request reached the server, and over how
  // many connections all of them came (0: not counted).
  int last_received;
  int connections;
};

void run_table(Path path, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Streamed as well where it costs no pauses.
    bool paused = false;
    for (const auto& call : c.calls) paused = paused || call.pause.count() > 0;
    for (bool streamed : {false, true}) {
      if (streamed && (paused || path == Path::keep_alive)) continue;
      SCOPED_TRACE(streamed ? "streamed" : "whole");
      HostileServer server(c.script);
      EXPECT_EQ(run(path, server, c.calls, streamed), c.outcomes);
      EXPECT_EQ(server.received(c.calls.back().kind), c.last_received);
      if (c.connections) {
        EXPECT_EQ(server.connections(), c.connections);
      }
    }
  }
}

// Each test runs on every path: Curl, OwnWriter, KeepAliveClient.
class AnswerOnce : public ::testing::TestWithParam<Path> {
 protected:
  // The KeepAliveClient only posts.
  bool posts_only() const { return GetParam() == Path::keep_alive; }
};

const std::string B1 = "200|Content-Length;|B1-ok";
const std::string B2 = "200|Content-Length;|B2-ok";
const std::string MAY_HAVE_BEEN_PROCESSED = "failed: may have been processed";

// RFC 9110 9.2.2: a request that is not idempotent is not repeated by the
// client on its own. A server that read it and closed (restarting, or
// crashing halfway through its work) may have acted on it: the caller learns
// so, and the server saw it once.
TEST_P(AnswerOnce, APostOnAKeptConnectionThatClosesAfterReadingItIsSentOnceAndFails) {
  using Close = Reply::Close;
  std::vector<Case> cases;
  for (auto [name, close] : {std::pair{"closed", Close::fin}, std::pair{"reset", Close::reset},
                             std::pair{"closed 300 ms later", Close::fin_300_ms_later}}) {
    cases.push_back({name, {{"POST /2", {{"", "", close}}}}, {{"POST /1"}, {"POST /2"}},
                     {B1, MAY_HAVE_BEEN_PROCESSED}, 1, 0});
  }
  run_table(GetParam(), cases);
}

// An idempotent request may go out once more, on a fresh connection.
TEST_P(AnswerOnce, AGetOnAKeptConnectionThatClosesAfterReadingItIsAnsweredOnAFreshOne) {
  if (posts_only()) GTEST_SKIP() << "the KeepAliveClient only posts";
  using Close = Reply::Close;
  std::vector<Case> cases;
  for (auto [name, close] : {std::pair{"closed", Close::fin}, std::pair{"reset", Close::reset},
                             std::pair{"closed 300 ms later", Close::fin_300_ms_later}}) {
    cases.push_back({name, {{"GET /2", {{"", "", close}, {ok_answer("B2-ok")}}}}, {{"GET /1"}, {"GET /2"}},
                     {B1, B2}, 2, 2});
  }
  run_table(GetParam(), cases);
}

// Three kept connections, each closing on the request it reads: a POST
// reaches the server once, a GET goes once more on a fresh connection, never
// on another kept one.
TEST_P(AnswerOnce, ThreeKeptConnectionsThatCloseOnWhatTheyReadTakeARequestOnce) {
  if (posts_only()) GTEST_SKIP() << "the KeepAliveClient holds one connection";
  using Close = Reply::Close;
  for (const std::string kind : {"POST /2", "GET /2"}) {
    SCOPED_TRACE(kind);
    const bool post = kind.starts_with("POST");
    std::vector<Reply> replies = {{"", "", Close::fin}};
    if (!post) replies.push_back({ok_answer("B2-ok")});
    HostileServer server({{"GET /1", {{ok_answer("B1-ok"), "", Close::no, 3}}}, {kind, replies}});
    ThroughCurl through_curl(GetParam() == Path::curl);
    auto outcomes = aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
      aio::CompletionQueue<std::string> queue(co_await aio::current_executor());
      const std::string first = "GET /1";
      for (int i = 0; i < 3; ++i) queue.spawn(call_client(server, first, false));
      std::vector<std::string> out;
      while (auto done = co_await queue.next()) out.push_back(done->second);
      out.push_back(co_await call_client(server, kind, false));
      co_return out;
    });
    EXPECT_EQ(outcomes, (std::vector<std::string>{B1, B1, B1, post ? MAY_HAVE_BEEN_PROCESSED : B2}));
    EXPECT_EQ(server.received(kind), post ? 1 : 2);
    EXPECT_EQ(server.connections(), post ? 3 : 4);
  }
}

// Bytes that arrive on a kept connection while no request is outstanding
// answer nothing: the connection is not used again, and the next request
// is answered on a fresh one. So is a connection a 101 nobody asked for
// came on, which speaks another protocol from there.
TEST_P(AnswerOnce, BytesArrivingWhileAConnectionIsIdleNeverAnswerTheNextRequest) {
  const std::string stale = "HTTP/1.1 299 Stale\r\nContent-Length: 5\r\n\r\nSTALE";
  const milliseconds idle(200);  // long enough for what comes 50 ms after an answer
  const std::vector<Call> calls = {{"POST /1"}, {"POST /2", idle}};
  run_table(GetParam(), {
      {"a whole answer 50 ms after the answer", {{"POST /1", {{ok_answer("B1-ok"), stale}}}}, calls, {B1, B2}, 1, 2},
      {"a part of one", {{"POST /1", {{ok_answer("B1-ok"), stale.substr(0, 16)}}}}, calls, {B1, B2}, 1, 2},
      {"right behind the answer", {{"POST /1", {{ok_answer("B1-ok") + stale}}}}, calls, {B1, B2}, 1, 2},
      {"after a 204", {{"POST /1", {{"HTTP/1.1 204 No Content\r\n\r\n", stale}}}}, calls, {"204||", B2}, 1, 2},
      {"after a 101 nobody asked for", {{"POST /1", {{"HTTP/1.1 101 Switching Protocols\r\n\r\n", stale}}}}, calls,
       {"failed: 101", B2}, 1, 2},
  });
}

// RFC 9110 6.5.1: trailer fields are kept apart from the header fields,
// however TCP cuts the bytes.
TEST_P(AnswerOnce, TrailerFieldsAreNeverAmongTheHeaderFields) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nB1-ok\r\n0\r\n";
  const std::string trailer = "X-Trailer: t1\r\nContent-Type: text/x-trailer\r\n\r\n";
  const std::string expected = "200|Transfer-Encoding;|B1-ok";
  run_table(GetParam(), {
      {"with the head", {{"POST /1", {{head + trailer}}}}, {{"POST /1"}}, {expected}, 1, 1},
      {"50 ms after it", {{"POST /1", {{head, trailer}}}}, {{"POST /1"}}, {expected}, 1, 1},
  });
}

// A connection whose server said how long it keeps one idle is not used
// once that time has passed (the server may be closing it just then).
TEST_P(AnswerOnce, AConnectionIsNotUsedPastTheIdleTimeItsServerAnnounced) {
  const std::vector<Call> calls = {{"POST /1"}, {"POST /2", milliseconds(1100)}};
  auto keeping_for = [](const char* seconds) {
    return std::map<std::string, std::vector<Reply>>{
        {"POST /1", {{ok_answer("B1-ok", std::string("Keep-Alive: timeout=") + seconds + "\r\n")}}}};
  };
  const std::string first = "200|Content-Length;Keep-Alive;|B1-ok";
  // A time no clock holds counts as a day: it neither overflows (once
  // undefined behaviour) nor wraps to a few milliseconds.
  run_table(GetParam(), {
      {"past it", keeping_for("1"), calls, {first, B2}, 1, 2},
      {"within it", keeping_for("5"), calls, {first, B2}, 1, 1},
      {"within 9300000000 s, more than nanoseconds count", keeping_for("9300000000"), calls, {first, B2}, 1, 1},
      {"within 18446744073709552 s, which wraps in milliseconds", keeping_for("18446744073709552"), calls,
       {first, B2}, 1, 1},
      {"within a time of more digits than any integer holds", keeping_for("99999999999999999999999"), calls,
       {first, B2}, 1, 1},
  });
}

// Each answer that keeps its connection sets the idle time afresh: an
// answer that announces none leaves no earlier answer's time in force.
TEST_P(AnswerOnce, AnAnswerWithoutAnIdleTimeLiftsTheEarlierOne) {
  const std::map<std::string, std::vector<Reply>> script = {
      {"POST /1", {{ok_answer("B1-ok", "Keep-Alive: timeout=1\r\n")}}}};
  const std::vector<Call> calls = {{"POST /1"}, {"POST /2"}, {"POST /3", milliseconds(1100)}};
  run_table(GetParam(), {
      {"a kept answer without Keep-Alive", script, calls,
       {"200|Content-Length;Keep-Alive;|B1-ok", B2, "200|Content-Length;|B3-ok"}, 1, 1},
  });
}

INSTANTIATE_TEST_SUITE_P(EveryPath, AnswerOnce, ::testing::Values(Path::curl, Path::own, Path::keep_alive),
                         [](const ::testing::TestParamInfo<Path>& info) { return name_of(info.param); });

}  // namespace answer_once
