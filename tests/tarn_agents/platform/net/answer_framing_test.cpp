// An answer is read one way however TCP cuts it: a framing fault is named
// at once (not waited on until the time-out), whether the answer comes in
// one write or a byte at a time, and a trailer never joins the header
// fields. Checked on the client's own reader and on the keep-alive client,
// which read answers alike; the server holds the connection open after its
// answer, so a reader that waits for more shows as a time-out.

#include "support/raw_loopback_server.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/net/keep_alive_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace answer_framing_test {

// Reads a request, writes `answer` whole or a byte at a time, then keeps
// the connection open until the client closes it, or closes it at once.
class OneAnswerServer {
 public:
  enum class After { holds, closes };
  // `whole_first`: that many bytes go whole before the rest is trickled.
  OneAnswerServer(std::string answer, bool trickled, After after = After::holds, std::size_t whole_first = 0)
      : answer_(std::move(answer)), trickled_(trickled), after_(after), whole_first_(whole_first) {}

  std::string url() const { return server_.url("/a?key=secret"); }
  // How a failure of a request to url() ends.
  std::string named(const char* method) const { return std::string(" (") + method + " " + server_.url("/a") + ")"; }

 private:
  void serve(tcp::socket& socket) {
    std::string buffer, head, body;
    if (!tarn_agents::testing::read_request(socket, buffer, head, body)) return;
    const std::string_view answer = answer_;
    boost::system::error_code ec = tarn_agents::testing::write_bytes(socket, answer.substr(0, whole_first_), false);
    if (!ec) ec = tarn_agents::testing::write_bytes(socket, answer.substr(whole_first_), trickled_);
    if (after_ == After::closes) return;
    char sink[256];
    while (!ec) socket.read_some(asio::buffer(sink), ec);
  }

  std::string answer_;
  bool trickled_;
  After after_;
  std::size_t whole_first_;
  tarn_agents::testing::RawLoopbackServer server_{[this](tcp::socket& socket, int) { serve(socket); }};
};

// "status|fields|body", or the failure's kind and text.
std::string outcome_of(const std::function<net::Response()>& request) {
  try {
    const net::Response r = request();
    std::string fields;
    for (const auto& [name, value] : r.headers) fields += name + "=" + value + ";";
    return std::to_string(r.status) + "|" + fields + "|" + r.body;
  } catch (const common::Error& e) {
    return std::string(e.kind()) + ": " + e.what();
  }
}

std::string own_reader(const OneAnswerServer& server) {
  return outcome_of([&] {
    return aio::run_blocking([&]() -> aio::awaitable<net::Response> {
      net::Client client({.timeout = std::chrono::seconds(3)});
      co_return co_await client.post(server.url(), "question");
    });
  });
}

std::string keep_alive_client(const OneAnswerServer& server) {
  return outcome_of([&] {
    net::KeepAliveClient client({.timeout = std::chrono::seconds(3)});
    return client.post(server.url(), "question", {});
  });
}

// The body of a 200 answer read (see outcome_of), or the failure.
std::string body_or_failure(const std::string& outcome) {
  if (!outcome.starts_with("200|")) return outcome;
  return outcome.substr(outcome.rfind('|') + 1);
}

const std::string CHUNKED_HEAD = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";


TEST(AnswerFraming, FaultsAreNamedAtOnceHoweverTheBytesAreCut) {
  struct Case {
    const char* name;
    std::string answer;
    std::string fault;  // after "ConnectionError: invalid HTTP answer: "
  };
  const std::vector<Case> cases = {
      {"LF-only chunk lines", CHUNKED_HEAD + "5\nB1-ok\n0\n\n", "a chunk line ends with a bare LF, not CRLF"},
      {"LF ending the last chunk's line", CHUNKED_HEAD + "5\r\nB1-ok\r\n0\n\r\n",
       "a chunk line ends with a bare LF, not CRLF"},
      {"LF ending the body", CHUNKED_HEAD + "5\r\nB1-ok\r\n0\r\n\n",
       "the chunked body's last line ends with a bare LF, not CRLF"},
      {"LF in a quoted extension", CHUNKED_HEAD + "5;a=\"x\ny\"\r\nB1-ok\r\n0\r\n\r\n",
       "a chunk line ends with a bare LF, not CRLF"},
      {"NUL in a quoted extension", CHUNKED_HEAD + std::string("5;a=\"x\0y\"\r\nB1-ok\r\n0\r\n\r\n", 23),
       "a chunk line holds a control character (0x00)"},
      {"a space after the size", CHUNKED_HEAD + "5 \r\nB1-ok\r\n0\r\n\r\n",
       "a chunk's size is followed by whitespace at the line's end"},
      {"an empty line before the status line", "\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "an empty line comes before the start line"},
      {"an LF-only head", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "a line of the head ends with a bare LF, not CRLF"},
      // Trailer lines that are no field lines, as the libcurl path names them.
      {"a trailer line of one letter, then chunk lines", CHUNKED_HEAD + "5\r\nB1-ok\r\n0\r\nP\r\n1z\r\n0\r\n\r\n",
       "a trailer line has no \":\" after its name"},
      {"a trailer line with no colon", CHUNKED_HEAD + "5\r\nB1-ok\r\n0\r\nbad trailer\r\n\r\n",
       "a trailer field's name is followed by whitespace, not its \":\""},
      {"a chunk behind a trailer line with no colon", CHUNKED_HEAD + "4\r\nW1zQ\r\n0\r\nT\r\n0\r\n\r\n",
       "a trailer line has no \":\" after its name"},
      {"a space before a trailer field's colon", CHUNKED_HEAD + "5\r\nB1-ok\r\n0\r\nX-T : t\r\n\r\n",
       "a trailer field's name is followed by whitespace, not its \":\""},
      {"a trailer field without a name", CHUNKED_HEAD + "5\r\nB1-ok\r\n0\r\n:x\r\n\r\n",
       "a trailer field has no name before its \":\""},
  };
  for (const auto& c : cases) {
    for (bool trickled : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (trickled ? ", a byte at a time" : ", whole"));
      OneAnswerServer own(c.answer, trickled);
      EXPECT_EQ(own_reader(own), "ConnectionError: invalid HTTP answer: " + c.fault + own.named("POST"));
      OneAnswerServer kept(c.answer, trickled);
      EXPECT_EQ(keep_alive_client(kept), "ConnectionError: invalid HTTP answer: " + c.fault + kept.named("POST"));
    }
  }
}

// Every answer's body is framed by one reading of its head, the one the
// other paths take too: where that reading refuses the head, or Beast's
// parser would frame the body otherwise, the request fails at once naming
// what is wrong; none returns framing bytes or a cut body as the body.
TEST(AnswerFraming, ABodyIsFramedByOneReadingOfTheHead) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked_body = "\r\n5\r\nB1-ok\r\n0\r\n\r\n";
  const auto not_decoded = [](const std::string& coding) {
    return "the answer's Transfer-Encoding names \"" + coding +
           "\", a coding the client does not decode (it decodes chunked alone)";
  };
  const std::string not_a_list = "the answer's Transfer-Encoding is not a list of transfer codings";
  const std::string both = "the answer has both Transfer-Encoding and Content-Length";
  struct Case {
    std::string answer;
    std::string outcome;  // "B1-ok", or the fault after "invalid HTTP answer: "
  };
  const std::vector<Case> cases = {
      {ok + "Transfer-Encoding: chunked\r\n" + chunked_body, "B1-ok"},
      {ok + "Transfer-Encoding: , chunked\r\n" + chunked_body, "B1-ok"},
      {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok + "Content-Length: 5\r\n\r\nB1-ok", "B1-ok"},
      {ok + "Content-Length:\r\n 5\r\n\r\nB1-ok", "B1-ok"},
      // Codings before chunked, however they are written.
      {ok + "Transfer-Encoding: gzip;q=1, chunked\r\n" + chunked_body, not_decoded("gzip;q=1")},
      {ok + "Transfer-Encoding: x;a=\"b\", chunked\r\n" + chunked_body, not_decoded("x;a=\"b\"")},
      {ok + "Transfer-Encoding: x ; a = b , chunked\r\n" + chunked_body, not_decoded("x ; a = b")},
      {ok + "Transfer-Encoding: \",chunked\r\n" + chunked_body, not_a_list},
      {ok + "Transfer-Encoding: x;a=, chunked\r\n" + chunked_body, not_a_list},
      {ok + "Transfer-Encoding: chunked, chunked\r\n" + chunked_body,
       "the answer's Transfer-Encoding names chunked more than once"},
      {ok + "Transfer-Encoding: gzip\r\n\r\nB1-ok", not_decoded("gzip")},
      // A Content-Length beside a Transfer-Encoding frames nothing.
      {ok + "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nB1-ok", both},
      {ok + "Transfer-Encoding: chunked, gzip\r\nContent-Length: 3\r\n" + chunked_body, both},
      {ok + "Transfer-Encoding: chunked, chunked\r\nContent-Length: 0\r\n" + chunked_body, both},
      {ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n" + chunked_body, both},
      // Content-Length as its grammar has it.
      {ok + "Content-Length: 5\r\nContent-Length: 0\r\n\r\nB1-ok", "the answer's Content-Length fields differ"},
      {ok + "Content-Length: 5, 3\r\n\r\nB1-ok", "the answer's Content-Length fields differ"},
      {ok + "Content-Length: 0x5\r\n\r\nB1-ok",
       "the answer's Content-Length is not a number of bytes (decimal digits alone)"},
      {ok + "Content-Length : 5\r\n\r\nB1-ok",
       "a header field's name is followed by whitespace before its colon: \"Content-Length \""},
      {ok + "Transfer-Encoding : chunked\r\nContent-Length: 3\r\n" + chunked_body,
       "a header field's name is followed by whitespace before its colon: \"Transfer-Encoding \""},
      {ok + "Transfer-Encoding: chunked\r\n\r\n6\r\nB1-ok\r\n0\r\n\r\n", "a chunk's data ends with a bare LF, not CRLF"},
      // Where a status line belongs.
      {"200\r\n\r\n", "the status line does not begin with an HTTP version: \"200\""},
      {"HTTP/1.1 103 Early Hints\r\n\r\n0\r\n\r\n", "the status line does not begin with an HTTP version: \"0\""},
      {ok + " X: y\r\n\r\n", "the head's first field line begins with whitespace"},
      // Versions and codes as RFC 9110 has them (2.5, 15), and a status
      // line without the space before an empty reason (RFC 9112 4).
      {"HTTP/1.2 200 OK\r\nContent-Length: 5\r\n\r\nB1-ok", "B1-ok"},
      {"HTTP/1.1 200\r\nContent-Length: 5\r\n\r\nB1-ok", "B1-ok"},
      {"HTTP/1.1 099 Odd\r\nContent-Length: 5\r\n\r\nB1-ok",
       "the status line's status code, 099, is not one from 100 to 599"},
      {"HTTP/1.1 600\r\nContent-Length: 5\r\n\r\nB1-ok",
       "the status line's status code, 600, is not one from 100 to 599"},
      {"HTTP/2.0 200 OK\r\nContent-Length: 5\r\n\r\nB1-ok",
       "the answer's HTTP version, HTTP/2.0, is not HTTP/1.1 or HTTP/1.0"},
  };
  for (const auto& c : cases) {
    for (bool trickled : {false, true}) {
      SCOPED_TRACE(c.answer + (trickled ? ", a byte at a time" : ", whole"));
      const auto expected = [&](const OneAnswerServer& server) {
        if (c.outcome == "B1-ok") return c.outcome;
        return "ConnectionError: invalid HTTP answer: " + c.outcome + server.named("POST");
      };
      OneAnswerServer own(c.answer, trickled, OneAnswerServer::After::closes);
      EXPECT_EQ(body_or_failure(own_reader(own)), expected(own));
      OneAnswerServer kept(c.answer, trickled, OneAnswerServer::After::closes);
      EXPECT_EQ(body_or_failure(keep_alive_client(kept)), expected(kept));
    }
  }
}

// A chunk line longer than the 16 KiB every reader takes is refused at the
// byte that passes them, naming the bound, whether an extension or zeros
// before the size make it long: whole, and a byte at a time from near the
// bound. (Lines under it that carry next to no data meet the body limit:
// chunk_framing_test.)
TEST(AnswerFraming, AChunkLineLongerThanTakenIsRefused) {
  std::string flood = CHUNKED_HEAD;
  for (int i = 0; i < 4; ++i) flood += "1;" + std::string(65531, 'e') + "\r\nX\r\n";
  std::string padded = CHUNKED_HEAD;
  for (int i = 0; i < 4; ++i) padded += std::string(65532, '0') + "1\r\nX\r\n";
  const std::size_t whole_first = CHUNKED_HEAD.size() + 16000;
  const std::string refused = "ConnectionError: invalid HTTP answer: a chunk's size line, its extensions included, is "
                              "longer than the 16384 bytes taken";
  for (const auto& answer : {flood, padded}) {
    for (bool trickled : {false, true}) {
      SCOPED_TRACE(std::string(answer == flood ? "extensions" : "zeros") +
                   (trickled ? ", a byte at a time" : ", whole"));
      OneAnswerServer own(answer, trickled, OneAnswerServer::After::holds, whole_first);
      EXPECT_EQ(own_reader(own), refused + own.named("POST"));
      OneAnswerServer kept(answer, trickled, OneAnswerServer::After::holds, whole_first);
      EXPECT_EQ(keep_alive_client(kept), refused + kept.named("POST"));
    }
  }
}

TEST(AnswerFraming, TrailersNeverJoinTheHeaderFields) {
  const std::string answer = CHUNKED_HEAD + "5\r\nB1-ok\r\n0\r\nX-Trailer: t1\r\nContent-Type: text/x-trailer\r\n\r\n";
  for (bool trickled : {false, true}) {
    SCOPED_TRACE(trickled ? "a byte at a time" : "whole");
    OneAnswerServer own(answer, trickled);
    EXPECT_EQ(own_reader(own), "200|Transfer-Encoding=chunked;|B1-ok");
    OneAnswerServer kept(answer, trickled);
    EXPECT_EQ(keep_alive_client(kept), "200|Transfer-Encoding=chunked;|B1-ok");
  }
}

TEST(AnswerFraming, AFailureNamesItsRequestButNotItsQuery) {
  OneAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc", false);
  // The server holds the connection: the cut body shows as the time-out.
  const std::string own = own_reader(server);
  EXPECT_EQ(own.substr(0, own.find(':')), "TimeoutError");
  EXPECT_TRUE(own.ends_with(server.named("POST"))) << own;
  EXPECT_EQ(own.find("secret"), std::string::npos) << own;
}

}  // namespace answer_framing_test
