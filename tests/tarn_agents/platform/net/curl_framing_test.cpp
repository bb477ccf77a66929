// What curl hands over of an answer is read as the client's own reader
// reads it: the head judged once (message_head.hpp) and the body framed as
// that judgement says, or the answer refused at once, saying why, however
// TCP cuts it. A scripted loopback server answers each request by its path,
// whole or a byte at a time, then closes or holds the connection open (a
// reader that waits for more then shows as a time-out).

#include "support/raw_loopback_server.hpp"
#include "support/through_curl.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;
namespace asio = boost::asio;
using asio::ip::tcp;

// Named: the folder's tests are compiled as one unit.
namespace curl_framing {

// How the server answers a request to one path.
struct Reply {
  std::string answer;
  bool close = true;  // else the connection is held until the client closes it
};

// Answers the requests on each connection, one after another, as the
// script gives for their paths.
class ScriptedServer {
 public:
  ScriptedServer(std::map<std::string, Reply> script, bool trickled)
      : script_(std::move(script)), trickled_(trickled) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  int connections() const { return server_.connections(); }
  // How a failure of a GET to `path` ends.
  std::string named(const std::string& path) const { return " (GET " + url(path) + ")"; }

 private:
  void serve(tcp::socket& socket) {
    std::string buffer, head, body;
    while (tarn_agents::testing::read_request(socket, buffer, head, body)) {
      const auto path_begin = head.find(' ') + 1;
      const Reply& reply = script_.at(head.substr(path_begin, head.find(' ', path_begin) - path_begin));
      tarn_agents::testing::write_bytes(socket, reply.answer, trickled_);
      if (reply.close) return;
    }
  }

  const std::map<std::string, Reply> script_;
  bool trickled_;
  tarn_agents::testing::RawLoopbackServer server_{[this](tcp::socket& socket, int) { serve(socket); }};
};

// "status|fields|body", or the failure's kind and text.
aio::awaitable<std::string> outcome_of_get(const net::Client& client, std::string url) {
  try {
    const net::Response r = co_await client.get(std::move(url));
    std::string fields;
    for (const auto& [name, value] : r.headers) fields += name + "=" + value + ";";
    co_return std::to_string(r.status) + "|" + fields + "|" + r.body;
  } catch (const common::Error& e) {
    co_return std::string(e.kind()) + ": " + e.what();
  }
}

// The outcomes of GETs to `paths`, one after another, from one client on
// one loop (so that they share curl's kept connections), through curl.
std::vector<std::string> get_through_curl(const ScriptedServer& server, const std::vector<std::string>& paths) {
  tarn_agents::testing::ThroughCurl through_curl;
  return aio::run_blocking([&]() -> aio::awaitable<std::vector<std::string>> {
    net::Client client({.timeout = std::chrono::seconds(3)});
    std::vector<std::string> outcomes;
    for (const auto& path : paths) outcomes.push_back(co_await outcome_of_get(client, server.url(path)));
    co_return outcomes;
  });
}

std::string ok_closing(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string ok_kept(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string INVALID = "ConnectionError: invalid HTTP answer: ";

// A folded line with no field before it once reached a header store that
// curl kept from the easy handle's earlier transfer and freed: the process
// aborted or read freed memory. Each transfer's handle is its own now, and
// the line is refused, on a fresh connection and on a kept one alike.
TEST(CurlFraming, AFoldedFirstFieldLineAfterEarlierTransfersIsRefused) {
  const std::string folded = "HTTP/1.1 200 OK\r\n X: y\r\n\r\n";
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "/4 on the connection /3 left" : "/4 on a fresh connection");
    ScriptedServer server({{"/1", {ok_closing("B1-ok")}},
                           {"/2", {ok_closing("B2-ok")}},
                           {"/3", {kept ? ok_kept("B3-ok") : ok_closing("B3-ok")}},
                           {"/4", {folded}},
                           {"/5", {ok_closing("B5-ok")}}},
                          false);
    // Repeated on one loop: each round's transfers follow the last round's.
    std::vector<std::string> paths, expected;
    for (int round = 0; round < 3; ++round) {
      for (const std::string path : {"/1", "/2", "/3", "/4", "/5"}) {
        paths.push_back(path);
        const std::string fields = kept && path == "/3" ? "Content-Length=5;" : "Content-Length=5;Connection=close;";
        const std::string refused = INVALID + "the head's first field line begins with whitespace" + server.named(path);
        expected.push_back(path == "/4" ? refused : "200|" + fields + "|B" + path.substr(1) + "-ok");
      }
    }
    EXPECT_EQ(get_through_curl(server, paths), expected);
  }
}

const std::string H = "HTTP/1.1 200 OK\r\n";
const std::string CHUNKED = H + "Transfer-Encoding: chunked\r\n\r\n";
const std::string B1_CHUNKED = "5\r\nB1-ok\r\n0\r\n\r\n";
const std::string CUT_SHORT = "ConnectionError: transfer closed with outstanding read data remaining";
const std::string NO_STATUS_LINE = "the answer does not begin with an HTTP/1.x status line";
const std::string STATUS_LINE_NOT_READ =
    "the status line is not one this transfer reads: HTTP/1.1 or HTTP/1.0, a space, a three-digit status code";
const std::string NOT_A_LENGTH = "the answer's Content-Length is not a number of bytes (decimal digits alone)";
const std::string TRAILER_NO_COLON = "a trailer line has no \":\" after its name";
const std::string TRAILER_NAME_SPACE = "a trailer field's name is followed by whitespace, not its \":\"";

// Libcurl releases (CURLVERSION_NOW's version_num) from which a row's
// outcome changes.
constexpr unsigned CURL_8_0 = 0x080000;   // judges HTTP/1 status lines itself, stricter than the decision
constexpr unsigned CURL_8_8 = 0x080800;   // refuses a code under 100 at the head's end, after handing the head over
constexpr unsigned CURL_8_17 = 0x081100;  // refuses a Content-Length list of differing numbers
constexpr unsigned CURL_8_18 = 0x081200;  // unfolds a folded field line before reading it

// The outcome from libcurl release `release` on (in place of the row's own,
// or an earlier release's).
struct Since {
  unsigned release;
  std::string outcome;
};

// An answer to a GET to /a, and what the GET comes to.
struct Shape {
  const char* name;
  std::string answer;
  // "status|fields|body"; a ConnectionError's text before the request it
  // names; else the reason after "ConnectionError: invalid HTTP answer: ".
  // The outcome on libcurl 7.88 (the earliest release the library is built
  // with), and on later ones unless `since` says otherwise.
  std::string outcome;
  bool close = false;  // the server closes after the answer, else holds the connection
  // Where libcurl refuses the line itself on some releases and hands it
  // over on others, and what it says of the line it refused leaves more
  // than one reading of it: the outcome on the releases where it does, in
  // the order of their release numbers.
  std::vector<Since> since = {};
};

unsigned running_curl() { return curl_version_info(CURLVERSION_NOW)->version_num; }

// The outcome on the libcurl release this test runs on.
const std::string& outcome_here(const Shape& shape) {
  const std::string* outcome = &shape.outcome;
  for (const auto& [release, later] : shape.since)
    if (running_curl() >= release) outcome = &later;
  return *outcome;
}

void expect_outcomes(const std::vector<Shape>& shapes) {
  for (const auto& shape : shapes) {
    for (bool trickled : {false, true}) {
      SCOPED_TRACE(std::string(shape.name) + (trickled ? ", a byte at a time" : ", whole") + ", libcurl " +
                   curl_version_info(CURLVERSION_NOW)->version);
      ScriptedServer server({{"/a", {shape.answer, shape.close}}}, trickled);
      const std::string& outcome = outcome_here(shape);
      std::string expected = outcome;
      if (outcome.starts_with("ConnectionError")) {
        expected += server.named("/a");
      } else if (!std::isdigit(static_cast<unsigned char>(outcome[0]))) {
        expected = INVALID + outcome + server.named("/a");
      }
      EXPECT_EQ(get_through_curl(server, {"/a"}), std::vector<std::string>{expected});
    }
  }
}

// Each head the decision refuses is refused as soon as curl hands over the
// line that makes it wrong or the head's end, never read by curl's own
// framing (the server holds the connection: a reader that waits shows as
// the time-out).
TEST(CurlFraming, HeadsTheDecisionRefusesAreRefusedAtOnce) {
  const std::string BODY = "\r\n\r\nB1-ok";
  const std::string NOT_DECODED = ", a coding the client does not decode (it decodes chunked alone)";
  expect_outcomes({
      {"two Content-Lengths", H + "Content-Length: 5\r\nContent-Length: 0" + BODY,
       "the answer's Content-Length fields differ"},
      // Libcurl 8.17 on refuses the list, saying what it says of a first
      // Content-Length that is no number.
      {"a list of two Content-Lengths", H + "Content-Length: 5, 3" + BODY, "the answer's Content-Length fields differ",
       false, {{CURL_8_17, NOT_A_LENGTH}}},
      {"a hexadecimal Content-Length", H + "Content-Length: 0x5" + BODY, NOT_A_LENGTH},
      // Every release refuses these before handing them over.
      {"a Content-Length of letters", H + "Content-Length: abc" + BODY, NOT_A_LENGTH},
      {"a Content-Length of letters after a Transfer-Encoding",
       H + "Transfer-Encoding: chunked\r\nContent-Length: abc\r\n\r\n" + B1_CHUNKED,
       "the answer has both Transfer-Encoding and Content-Length"},
      {"a space before Content-Length's colon", H + "Content-Length : 5" + BODY,
       "a header field's name is followed by whitespace before its colon: \"Content-Length \""},
      {"a space before Transfer-Encoding's colon, and a Content-Length",
       H + "Transfer-Encoding : chunked\r\nContent-Length: 3\r\n\r\n" + B1_CHUNKED,
       "a header field's name is followed by whitespace before its colon: \"Transfer-Encoding \""},
      {"Transfer-Encoding and Content-Length",
       H + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + B1_CHUNKED,
       "the answer has both Transfer-Encoding and Content-Length"},
      {"a coding with a parameter before chunked", H + "Transfer-Encoding: gzip;q=1, chunked\r\n\r\n" + B1_CHUNKED,
       "the answer's Transfer-Encoding names \"gzip;q=1\"" + NOT_DECODED},
      {"chunked, then gzip", H + "Transfer-Encoding: chunked, gzip\r\n\r\n" + B1_CHUNKED,
       "the answer's Transfer-Encoding names \"gzip\"" + NOT_DECODED},
      {"chunked with a parameter", H + "Transfer-Encoding: chunked;x=1\r\n\r\n" + B1_CHUNKED,
       "the answer's Transfer-Encoding names \"chunked;x=1\"" + NOT_DECODED},
      {"chunked twice", H + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + B1_CHUNKED,
       "the answer's Transfer-Encoding names chunked more than once"},
      {"a folded first field line", H + " X: y\r\nContent-Length: 5" + BODY,
       "the head's first field line begins with whitespace"},
      {"a folded first field line after an interim answer with fields",
       "HTTP/1.1 100 Continue\r\nX: a\r\n\r\n" + H + " Y: b\r\nContent-Length: 5" + BODY,
       "the head's first field line begins with whitespace"},
      {"an interim answer with two Content-Lengths",
       "HTTP/1.1 100 Continue\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n" + H + "Content-Length: 5" + BODY,
       "the answer's Content-Length fields differ"},
      // Status lines curl judges itself; where it refuses one before
      // handing it over, all it says is which of its checks failed.
      // Libcurl 7.88 refuses a status code below 100 and HTTP/1.2 (a reader
      // of the head would take it as HTTP/1.1, RFC 9110 2.5) at the line,
      // without the code; 8.8 on hands the head over and refuses it at its
      // end, where the decision refused it first, naming the code.
      {"a status code below 100", "HTTP/1.1 099 Odd\r\nContent-Length: 5" + BODY,
       "the status line's status code is not one from 100 to 599", false,
       {{CURL_8_8, "the status line's status code, 099, is not one from 100 to 599"}}},
      // Libcurl 8 refuses any HTTP/1 status line but 1.1 or 1.0, a space and
      // three digits with the same words: HTTP/1.2 and two spaces before the
      // code (which 7.88 hands over) are named alike.
      {"HTTP/1.2", "HTTP/1.2 200 OK\r\nContent-Length: 5" + BODY,
       "the answer's HTTP version, HTTP/1.2, is not one this transfer reads (HTTP/1.1 or HTTP/1.0)", false,
       {{CURL_8_0, STATUS_LINE_NOT_READ}}},
      {"two spaces before the status code", "HTTP/1.1  200 OK\r\nContent-Length: 5" + BODY,
       "the status line's status code is not three digits and a space: \"HTTP/1.1  200 OK\"", false,
       {{CURL_8_0, STATUS_LINE_NOT_READ}}},
      // Every release refuses this one before handing it over.
      {"a status line after a space", " HTTP/1.1 200 OK\r\nContent-Length: 5" + BODY, NO_STATUS_LINE},
      // Libcurl 7.88 hands an HTTP/2 line over, which the connection's
      // HTTP/1.1 refuses; 8 refuses it as a version mismatch.
      {"an HTTP/2 status line on an HTTP/1.1 connection", "HTTP/2 200 \r\nContent-Length: 5" + BODY,
       "the answer's HTTP version, HTTP/2, is not the one its connection speaks (HTTP/1.1): a version mismatch"},
      {"a CR inside a field line", H + "Content-Length: 5\rX: y\r\n\r\nB1-ok",
       "a line of the head holds a CR that no LF follows"},
      {"an LF-only field line", H + "Content-Length: 5\n\r\nB1-ok", "a line of the head ends with a bare LF, not CRLF"},
  });
}

// The answer to a HEAD has no body, but its Content-Length fields are read
// all the same: two that differ are named so on every release (libcurl 8.17
// on refuses the second itself, as it does for a GET).
TEST(CurlFraming, AnAnswerToAHeadWithDifferingContentLengthsIsRefused) {
  for (bool trickled : {false, true}) {
    SCOPED_TRACE(trickled ? "a byte at a time" : "whole");
    ScriptedServer server({{"/a", {H + "Content-Length: 5\r\nContent-Length: 0\r\n\r\n", false}}}, trickled);
    tarn_agents::testing::ThroughCurl through_curl;
    const std::string outcome = aio::run_blocking([&]() -> aio::awaitable<std::string> {
      net::Client client({.timeout = std::chrono::seconds(3)});
      try {
        const net::Response r = co_await client.request(net::Request("HEAD", server.url("/a")));
        co_return std::to_string(r.status);
      } catch (const common::Error& e) {
        co_return std::string(e.kind()) + ": " + e.what();
      }
    });
    EXPECT_EQ(outcome, INVALID + "the answer's Content-Length fields differ (HEAD " + server.url("/a") + ")");
  }
}

// A head that ends in a CR no LF follows is no head, whatever curl makes
// of the connection's end after it.
TEST(CurlFraming, AHeadCutShortIsNoAnswer) {
  expect_outcomes({
      {"a status line and CR", H + "\r", CUT_SHORT, true},
      {"a head ending in CRLF CR", H + "Content-Length: 2\r\n\r", CUT_SHORT, true},
      {"a head ending in CRLF CR and bytes", H + "Content-Length: 2\r\n\rok", CUT_SHORT, true},
  });
}

// A chunked body is taken apart here as the own reader does: sound framing
// reads as its data alone; faulty framing is refused at the byte that makes
// it wrong, even where curl's own reading would go on (bare LFs, a size
// line with stray bytes, a chunk longer than its data).
TEST(CurlFraming, ChunkedBodiesAreReadByTheirFraming) {
  const std::string fields = "200|Transfer-Encoding=chunked;|B1-ok";
  expect_outcomes({
      {"one chunk", CHUNKED + B1_CHUNKED, fields},
      {"three chunks", CHUNKED + "2\r\nB1\r\n1\r\n-\r\n02\r\nok\r\n0\r\n\r\n", fields},
      {"extensions", CHUNKED + "5;a=b;c=\"d;e\"\r\nB1-ok\r\n0;z\r\n\r\n", fields},
      {"trailer fields, which join no header field", CHUNKED + "5\r\nB1-ok\r\n0\r\nX-T: t\r\nContent-Type: x/y\r\n\r\n",
       fields},
      {"a trailer field with an empty value", CHUNKED + "5\r\nB1-ok\r\n0\r\nX-E:\r\n\r\n", fields},
      {"upper-case chunked after an empty list element", H + "Transfer-Encoding: , Chunked\r\n\r\n" + B1_CHUNKED,
       "200|Transfer-Encoding=, Chunked;|B1-ok"},
      {"bytes after the body", CHUNKED + B1_CHUNKED + "HTTP/1.1 200 OK\r\n", fields},
      // Curl before 8.18 reads no Transfer-Encoding in a folded field and
      // would wait for the close (later releases unfold the line before
      // handing it over): the body ends where its chunks do.
      {"a folded Transfer-Encoding", H + "Transfer-Encoding: \r\n\tchunked\r\n\r\n" + B1_CHUNKED, fields},
      {"a size of 6 for 5 bytes", CHUNKED + "6\r\nB1-ok\r\n0\r\n\r\n", "a chunk's data ends with a bare LF, not CRLF"},
      {"a size of 4 for 5 bytes", CHUNKED + "4\r\nB1-ok\r\n0\r\n\r\n", "a chunk's data is not followed by CRLF"},
      {"LF-only chunk lines", CHUNKED + "5\nB1-ok\n0\n\n", "a chunk line ends with a bare LF, not CRLF"},
      {"LF ending the body", CHUNKED + "5\r\nB1-ok\r\n0\r\n\n",
       "the chunked body's last line ends with a bare LF, not CRLF"},
      {"stray bytes after the size", CHUNKED + "5 x\r\nB1-ok\r\n0\r\n\r\n",
       "a chunk's size is followed by something other than an extension"},
      {"a space after the size", CHUNKED + "5 \r\nB1-ok\r\n0\r\n\r\n",
       "a chunk's size is followed by whitespace at the line's end"},
      {"NUL in a quoted extension", CHUNKED + std::string("5;a=\"x\0y\"\r\nB1-ok\r\n0\r\n\r\n", 23),
       "a chunk line holds a control character (0x00)"},
      {"a folded trailer", CHUNKED + "5\r\nB1-ok\r\n0\r\nX: a\r\n b\r\n\r\n",
       "a trailer field is folded over several lines (obsolete line folding)"},
      // A trailer line that is no field line, which curl reads on past
      // (taking chunk lines behind it for trailer lines): refused at once.
      {"a trailer line of one letter, then chunk lines", CHUNKED + "5\r\nB1-ok\r\n0\r\nP\r\n1z\r\n0\r\n\r\n",
       TRAILER_NO_COLON},
      {"a trailer line with no colon", CHUNKED + "5\r\nB1-ok\r\n0\r\nbad trailer\r\n\r\n", TRAILER_NAME_SPACE},
      {"a chunk behind a trailer line with no colon", CHUNKED + "4\r\nW1zQ\r\n0\r\nT\r\n0\r\n\r\n", TRAILER_NO_COLON},
      {"a space before a trailer field's colon", CHUNKED + "5\r\nB1-ok\r\n0\r\nX-T : t\r\n\r\n", TRAILER_NAME_SPACE},
      {"a trailer field without a name", CHUNKED + "5\r\nB1-ok\r\n0\r\n:x\r\n\r\n",
       "a trailer field has no name before its \":\""},
      {"a body cut short", CHUNKED + "5\r\nB1-ok\r\n", CUT_SHORT, true},
  });
}

// A status line without the space before an empty reason is read (RFC
// 9112 4: a client ignores the reason), as the own reader reads it.
TEST(CurlFraming, AStatusLineWithoutAReasonIsRead) {
  expect_outcomes({
      {"a status line without a reason's space", "HTTP/1.1 200\r\nContent-Length: 5\r\n\r\nB1-ok",
       "200|Content-Length=5;|B1-ok"},
  });
}

// Chunk lines that carry next to no data are refused once the body, data
// and framing, passes the body limit and 64 KiB more for the framing, as
// on the own path, naming the bound: whole, and a byte at a time from the
// chunk that passes it.
TEST(CurlFraming, ChunkLinesBeyondTheBodyLimitAndTheFramingRoomAreRefused) {
  std::string flood = CHUNKED;
  for (int i = 0; i < 9; ++i) flood += "1;" + std::string(7999, 'e') + "\r\nX\r\n";
  const std::size_t whole_first = CHUNKED.size() + 8 * 8006;
  for (bool trickled : {false, true}) {
    SCOPED_TRACE(trickled ? "a byte at a time" : "whole");
    tarn_agents::testing::RawLoopbackServer server([&](tcp::socket& socket, int) {
      std::string buffer, head, body;
      if (!tarn_agents::testing::read_request(socket, buffer, head, body)) return;
      const std::string_view answer = flood;
      if (!tarn_agents::testing::write_bytes(socket, answer.substr(0, whole_first), false))
        tarn_agents::testing::write_bytes(socket, answer.substr(whole_first), trickled);
      char sink[256];
      boost::system::error_code ec;
      while (!ec) socket.read_some(asio::buffer(sink), ec);
    });
    tarn_agents::testing::ThroughCurl through_curl;
    const std::string outcome = aio::run_blocking([&]() -> aio::awaitable<std::string> {
      net::Client client({.timeout = std::chrono::seconds(3), .max_response_bytes = 1024});
      co_return co_await outcome_of_get(client, server.url("/a"));
    });
    EXPECT_EQ(outcome, "ConnectionError: response body with its chunk framing exceeds 1024 bytes and 65536 more for "
                       "the framing (GET " + server.url("/a") + ")");
  }
}

// A body with a length is that many bytes: never more, never fewer, and
// none where the answer has no body.
TEST(CurlFraming, OtherBodiesAreReadByTheirFraming) {
  expect_outcomes({
      {"a length", H + "Content-Length: 5\r\n\r\nB1-ok", "200|Content-Length=5;|B1-ok"},
      {"a length and more bytes", H + "Content-Length: 2\r\n\r\nB1-ok", "200|Content-Length=2;|B1"},
      {"a length cut short", H + "Content-Length: 10\r\n\r\nB1-ok",
       "ConnectionError: transfer closed with 5 bytes remaining to read", true},
      {"until the connection closes", H + "\r\nB1-ok", "200||B1-ok", true},
      {"a folded field", H + "X: a\r\n  b\r\nContent-Length: 5\r\n\r\nB1-ok", "200|X=a b;Content-Length=5;|B1-ok"},
      // Libcurl before 8.18 reads a folded field's first line alone, and
      // refuses a Content-Length without its number there.
      {"a folded Content-Length", H + "Content-Length:\r\n 5\r\n\r\nB1-ok", NOT_A_LENGTH, false,
       {{CURL_8_18, "200|Content-Length=5;|B1-ok"}}},
      {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nB1-ok", "204|Content-Length=5;|"},
  });
}

// Neither a refused answer's connection, nor one that brought bytes after
// its answer, nor one whose answer curl would have read on past its end
// carries another request: the next one goes on a fresh
// connection and reads its own answer, not the bytes left.
TEST(CurlFraming, AConnectionLeftInDoubtCarriesNoOtherRequest) {
  const std::string left = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nB9-no";
  // Libcurl 8.18 on unfolds a folded field line before handing it over, so
  // it reads a folded Transfer-Encoding as the decision does: the answer
  // ends where its chunks do, and its connection is fit for the next
  // request. Earlier releases read no Transfer-Encoding there and would
  // read on until the close: the transfer is ended and its connection
  // closed.
  const bool curl_unfolds = running_curl() >= CURL_8_18;
  struct Case {
    std::string answer;
    std::string first;
    int connections = 2;  // for both requests
  };
  const std::vector<Case> cases = {
      {H + "Content-Length: 5\r\nContent-Length: 0\r\n\r\nB1-ok" + left, "the answer's Content-Length fields differ"},
      {CHUNKED + B1_CHUNKED + left, "200|Transfer-Encoding=chunked;|B1-ok"},
      {H + "Transfer-Encoding:\r\n chunked\r\n\r\n" + B1_CHUNKED, "200|Transfer-Encoding=chunked;|B1-ok",
       curl_unfolds ? 1 : 2},
      // Trailer lines that are no field lines, with what a reader taking
      // them for chunk lines would read as the next answer behind them.
      {CHUNKED + "5\r\nB1-ok\r\n0\r\nP\r\n1z\r\n0\r\n\r\n" + left, TRAILER_NO_COLON},
      {CHUNKED + "5\r\nB1-ok\r\n0\r\nbad trailer\r\n\r\n" + left, TRAILER_NAME_SPACE},
      {CHUNKED + "4\r\nW1zQ\r\n0\r\nT\r\n0\r\n\r\n" + left, TRAILER_NO_COLON},
  };
  for (const auto& [answer, first, connections] : cases) {
    // A refused answer a byte at a time too: its client leaves the
    // connection at the fault. Bytes after an answer read must be there
    // whole before the next request goes out, to be seen.
    for (bool trickled : {false, true}) {
      if (trickled && first.starts_with("200")) continue;
      SCOPED_TRACE(first + (trickled ? ", a byte at a time" : ", whole"));
      ScriptedServer server({{"/1", {answer, false}}, {"/2", {ok_kept("B2-ok"), false}}}, trickled);
      const std::string expected_first = first.starts_with("200") ? first : INVALID + first + server.named("/1");
      EXPECT_EQ(get_through_curl(server, {"/1", "/2"}),
                (std::vector<std::string>{expected_first, "200|Content-Length=5;|B2-ok"}));
      EXPECT_EQ(server.connections(), connections);
    }
  }
}

}  // namespace curl_framing
