// How a head frames its body, decided once from its full reading: a table
// of heads, each with the framing it decides or the refusal it gives, for
// requests and answers; and whether the connection is kept.

#include "tarn_agents/platform/net/detail/message_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace detail = tarn_agents::net::detail;

namespace message_head_test {

// "framing" or "status: why".
std::string request_outcome(const std::string& head) {
  // The head is filled in through this argument, so its framing is read only once the call has
  // given no fault.
  detail::MessageHead read;
  // The status goes into the string with the reason, so a row pins both: two Content-Length fields
  // of 5 and 0 come out as "400: the request's Content-Length fields differ", and a refusal with
  // the same words under another status fails the row.
  if (auto fault = detail::read_request_head(head, read)) return std::to_string(fault->status) + ": " + fault->why;
  // The tables compare the very words describe gives, so a change of its wording must be made in
  // them too. They keep "0 bytes", from a Content-Length of 0, apart from "no body", where no
  // field announces one.
  return describe(read.framing);
}

// An answer's head doesn't show whether it answers a HEAD request, so the caller has to say. The
// default, false, is what every row of the answers' table uses; the two checks after that table
// pass true.
std::string answer_outcome(const std::string& head, bool head_request = false) {
  detail::MessageHead read;
  // Unlike a request's refusal, an answer's is compared by its reason alone, so the expected
  // strings hold no status.
  if (auto fault = detail::read_answer_head(head, head_request, read)) return fault->why;
  return describe(read.framing);
}

struct Case {
  // Each field line brings its own CRLF, as the test adds only the empty line after them. An empty
  // string gives a head with no field but Host.
  const char* fields;  // between the start line and the empty line
  const char* outcome;
};

// The rows also pin which refusal wins. Transfer-Encoding beside Content-Length is refused as such
// even when the coding is gzip; a list outside the grammar gives 400, not the 501 for an unknown
// coding, so "gzip;, chunked" is a 400. The order of codings matters as well: "gzip, chunked" has
// a findable end and gives 501, while chunked followed by gzip leaves the length unknown and gives
// 400.
TEST(MessageHead, ARequestsBodyIsFramedByOneReadingOfItsFields) {
  // Lists are split at commas outside quoted strings: x ; a = "b,c" is one coding and is named
  // whole. Empty items are passed over in ", chunked ,", but a Transfer-Encoding field with no
  // coding at all is refused, and "5," is refused as a Content-Length. Repeated lengths must
  // agree: "5, 5" and another 5 make 5 bytes, "5, 3" is refused. 18446744073709551616 is 2^64, one
  // more than 64 bits can hold, hence 413 and not 400.
  const std::vector<Case> cases = {
      {"", "no body"},
      {"Content-Length: 5\r\n", "5 bytes"},
      {"Content-Length: 005\r\n", "5 bytes"},
      {"Content-Length: 5, 5\r\nContent-Length: 5\r\n", "5 bytes"},
      {"Content-Length: 0\r\n", "0 bytes"},
      {"Transfer-Encoding: chunked\r\n", "chunked"},
      {"Transfer-Encoding: CHUNKED\r\n", "chunked"},
      {"Transfer-Encoding: , chunked ,\r\n", "chunked"},
      {"Transfer-Encoding: \r\nTransfer-Encoding: chunked\r\n",
       "400: a Transfer-Encoding field of the request names no coding"},
      // The last coding is chunked after one the server does not decode,
      // however that one is written: parameters, quoted strings, spaces.
      {"Transfer-Encoding: gzip, chunked\r\n",
       "501: the request's Transfer-Encoding names \"gzip\", a coding the server does not decode (it decodes chunked "
       "alone)"},
      {"Transfer-Encoding: gzip;q=1, chunked\r\n",
       "501: the request's Transfer-Encoding names \"gzip;q=1\", a coding the server does not decode (it decodes "
       "chunked alone)"},
      {"Transfer-Encoding: x ; a = \"b,c\" , chunked\r\n",
       "501: the request's Transfer-Encoding names \"x ; a = \"b,c\"\", a coding the server does not decode (it "
       "decodes chunked alone)"},
      {"Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n",
       "501: the request's Transfer-Encoding names \"identity\", a coding the server does not decode (it decodes "
       "chunked alone)"},
      // Outside the grammar.
      {"Transfer-Encoding: \",chunked\r\n", "400: the request's Transfer-Encoding is not a list of transfer codings"},
      {"Transfer-Encoding: x;a=, chunked\r\n", "400: the request's Transfer-Encoding is not a list of transfer codings"},
      {"Transfer-Encoding: gzip;, chunked\r\n", "400: the request's Transfer-Encoding is not a list of transfer codings"},
      {"Transfer-Encoding: @, chunked\r\n", "400: the request's Transfer-Encoding is not a list of transfer codings"},
      {"Transfer-Encoding: a b, chunked\r\n", "400: the request's Transfer-Encoding is not a list of transfer codings"},
      {"Transfer-Encoding: \"gzip\", chunked\r\n",
       "400: the request's Transfer-Encoding is not a list of transfer codings"},
      {"Transfer-Encoding: caf\xc3\xa9, chunked\r\n",
       "400: the request's Transfer-Encoding is not a list of transfer codings"},
      {"Transfer-Encoding: x;a=\"b, chunked\r\n",
       "400: the request's Transfer-Encoding is not a list of transfer codings"},
      // The length cannot be known.
      {"Transfer-Encoding: chunked, chunked\r\n", "400: the request's Transfer-Encoding names chunked more than once"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
       "400: the request's Transfer-Encoding ends with \"gzip\", not chunked, so the length of its body cannot be "
       "known"},
      {"Transfer-Encoding: chunked;a=b\r\n",
       "400: the request's Transfer-Encoding ends with \"chunked;a=b\", not chunked, so the length of its body cannot "
       "be known"},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
       "400: the request has both Transfer-Encoding and Content-Length"},
      {"Content-Length: 5\r\nTransfer-Encoding: gzip\r\n",
       "400: the request has both Transfer-Encoding and Content-Length"},
      {"Content-Length: 5\r\nContent-Length: 0\r\n", "400: the request's Content-Length fields differ"},
      {"Content-Length: 5, 3\r\n", "400: the request's Content-Length fields differ"},
      {"Content-Length: 0x5\r\n", "400: the request's Content-Length is not a number of bytes (decimal digits alone)"},
      {"Content-Length: +5\r\n", "400: the request's Content-Length is not a number of bytes (decimal digits alone)"},
      {"Content-Length: 5,\r\n", "400: the request's Content-Length is not a number of bytes (decimal digits alone)"},
      {"Content-Length: \r\n", "400: the request's Content-Length is not a number of bytes (decimal digits alone)"},
      {"Content-Length: 18446744073709551616\r\n", "413: the request's Content-Length does not fit in 64 bits"},
      // Field lines.
      {"Content-Length : 5\r\n",
       "400: a header field's name is followed by whitespace before its colon: \"Content-Length \""},
      {"Transfer-Encoding : chunked\r\n",
       "400: a header field's name is followed by whitespace before its colon: \"Transfer-Encoding \""},
      {"X Y: z\r\n", "400: a header field's name is malformed"},
      {": z\r\n", "400: a header field's name is malformed"},
      {"X-A: a\x01z\r\n", "400: a header field's value holds a character not allowed there"},
      {"Connection: :\r\n", "400: the request's Connection field is not a list of option names"},
  };
  for (const auto& c : cases) {
    // The checks in this loop don't stop the test when they fail, so one run shows every failing
    // row, and the trace tells which fields each failure belongs to.
    SCOPED_TRACE(c.fields);
    // The first piece is made a std::string because two C strings can't be joined with +. Host is
    // given since HTTP/1.1 requires it of a request, which leaves the outcome to the row's own
    // fields.
    EXPECT_EQ(request_outcome(std::string("POST /x HTTP/1.1\r\nHost: a\r\n") + c.fields + "\r\n"), c.outcome);
  }
}

// One space parts the method, target and version. With two spaces after GET the target is at
// fault, and with two before HTTP/1.1 the version is. A version has one digit on each side of the
// dot: HTTP/1.10 is malformed and gives 400, while HTTP/2.0 is well formed but not spoken and
// gives 505.
TEST(MessageHead, ARequestLineIsReadByItsGrammar) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET /p?q HTTP/1.1", "no body"},
      {"GET http://a/x HTTP/1.0", "no body"},
      {"GET /caf\xc3\xa9 HTTP/1.1",
       "400: the request line's target holds the byte 0xC3, which a target holds only percent-encoded"},
      {"GET  /p HTTP/1.1", "400: the request line's target is malformed"},
      {"GET /p  HTTP/1.1", "400: the request line's HTTP version is malformed"},
      {"G@T /p HTTP/1.1", "400: the request line's method is not a token"},
      {"GET /p HTTP/2.0", "505: the request's HTTP version, HTTP/2.0, is not one the server speaks (HTTP/1.1 and "
                          "HTTP/1.0)"},
      {"GET /p HTTP/1.10", "400: the request line's HTTP version is malformed"},
      // A higher minor version is read as HTTP/1.1 (RFC 9110 2.5).
      {"GET /p HTTP/1.2", "no body"},
      {"GET /p HTTP/1.9", "no body"},
      {"GET /p HTTP/0.9", "505: the request's HTTP version, HTTP/0.9, is not one the server speaks (HTTP/1.1 and "
                          "HTTP/1.0)"},
      {"GET /p HTTP/3.1", "505: the request's HTTP version, HTTP/3.1, is not one the server speaks (HTTP/1.1 and "
                          "HTTP/1.0)"},
  };
  for (const auto& [line, outcome] : cases) {
    SCOPED_TRACE(line);
    // The rows hold the bare request line, so its CRLF, a Host field and the empty line are added
    // here, for the HTTP/1.0 rows too.
    EXPECT_EQ(request_outcome(line + "\r\nHost: a\r\n\r\n"), outcome);
  }
}

// The status is weighed before the fields: 204, 304 and the 1xx codes have no body even with a
// Content-Length of 5 or chunked announced. For other codes, an answer with neither field runs
// until the connection closes, where a request would have no body. Folded lines are joined here,
// so "gzip," and " chunked" on the next line read as one list and gzip is refused.
TEST(MessageHead, AnAnswersBodyIsFramedByOneReadingOfItsHead) {
  // It ends with its CRLF, so by itself it is a head with no fields, and field lines can be put
  // straight after it.
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // Each row is the whole head but for the empty line. The rows at 099, 100, 599 and 600 stand on
  // both sides of each end of the range of codes. A tab in a status line is shown as "?" in the
  // reason that quotes it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {ok, "until the connection closes"},
      {ok + "Content-Length: 5\r\n", "5 bytes"},
      {ok + "Transfer-Encoding: chunked\r\n", "chunked"},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n", "no body"},
      {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n", "no body"},
      {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n", "no body"},
      {"HTTP/1.0 200 \r\n", "until the connection closes"},
      // A folded line goes on the field before it.
      {ok + "Transfer-Encoding: gzip,\r\n chunked\r\n",
       "the answer's Transfer-Encoding names \"gzip\", a coding the client does not decode (it decodes chunked alone)"},
      {ok + "Content-Length:\r\n 5\r\n", "5 bytes"},
      // A folded field after a folded Transfer-Encoding: the coding named is
      // the one the head holds, not what the later fold left in its place.
      {ok + "Transfer-Encoding: chunked,\r\n a-coding-with-a-long-name\r\nX-A: " + std::string(40, 'b') + "\r\n c\r\n",
       "the answer's Transfer-Encoding names \"a-coding-with-a-long-name\", a coding the client does not decode (it "
       "decodes chunked alone)"},
      {ok + " X: y\r\n", "the head's first field line begins with whitespace"},
      {ok + "Transfer-Encoding: gzip\r\n",
       "the answer's Transfer-Encoding names \"gzip\", a coding the client does not decode (it decodes chunked alone)"},
      {ok + "Transfer-Encoding: gzip;q=1, chunked\r\n",
       "the answer's Transfer-Encoding names \"gzip;q=1\", a coding the client does not decode (it decodes chunked "
       "alone)"},
      {ok + "Transfer-Encoding: chunked, chunked\r\n", "the answer's Transfer-Encoding names chunked more than once"},
      {ok + "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n",
       "the answer has both Transfer-Encoding and Content-Length"},
      {ok + "Content-Length: 5\r\nContent-Length: 0\r\n", "the answer's Content-Length fields differ"},
      {ok + "Content-Length : 5\r\n",
       "a header field's name is followed by whitespace before its colon: \"Content-Length \""},
      {"200\r\n", "the status line does not begin with an HTTP version: \"200\""},
      {"HTTP/1.1 20 OK\r\n", "the status line's status code is not three digits and a space: \"HTTP/1.1 20 OK\""},
      // No space after the code: the reason is empty (RFC 9112 4).
      {"HTTP/1.1 200\r\n", "until the connection closes"},
      {"HTTP/1.1 204\r\nContent-Length: 5\r\n", "no body"},
      {"HTTP/1.1 2000\r\n", "the status line's status code is not three digits and a space: \"HTTP/1.1 2000\""},
      {"HTTP/1.1 200\tOK\r\n", "the status line's status code is not three digits and a space: \"HTTP/1.1 200?OK\""},
      {"HTTP/2.0 200 OK\r\n", "the answer's HTTP version, HTTP/2.0, is not HTTP/1.1 or HTTP/1.0"},
      {"HTTP/0.9 200 OK\r\n", "the answer's HTTP version, HTTP/0.9, is not HTTP/1.1 or HTTP/1.0"},
      {"HTTP/1.2 200 OK\r\nContent-Length: 5\r\n", "5 bytes"},
      // A status code is 100 to 599 (RFC 9110 15).
      {"HTTP/1.1 099 Odd\r\nContent-Length: 1\r\n", "the status line's status code, 099, is not one from 100 to 599"},
      {"HTTP/1.1 000\r\n", "the status line's status code, 000, is not one from 100 to 599"},
      {"HTTP/1.1 600 Odd\r\n", "the status line's status code, 600, is not one from 100 to 599"},
      {"HTTP/1.1 599 Odd\r\nContent-Length: 1\r\n", "1 bytes"},
      {"HTTP/1.1 100\r\n", "no body"},
  };
  for (const auto& [head, outcome] : cases) {
    SCOPED_TRACE(head);
    EXPECT_EQ(answer_outcome(head + "\r\n"), outcome);
  }
  // An answer to HEAD has no body whatever its head announces, and a
  // coding it names is not refused.
  EXPECT_EQ(answer_outcome(ok + "Content-Length: 5\r\n\r\n", true), "no body");
  // The flag alone makes the difference: read as the answer to another method, a head whose
  // codings include gzip is refused in the table above.
  EXPECT_EQ(answer_outcome(ok + "Transfer-Encoding: gzip, chunked\r\n\r\n", true), "no body");
}

// HTTP/1.1 keeps the connection unless close is named; HTTP/1.0 keeps it only when keep-alive is.
// Close wins whether it comes before or after keep-alive, in the same field or another, and in any
// letter case. An HTTP/1.0 request with Transfer-Encoding is not kept even though it asks for
// keep-alive.
TEST(MessageHead, CloseInAnyConnectionListEndsTheConnection) {
  struct Kept {
    // The head is complete here, its empty line included, because it goes to the reader as it
    // stands.
    std::string head;
    bool persistent;
  };
  const std::vector<Kept> cases = {
      {"GET /p HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"GET /p HTTP/1.0\r\n\r\n", false},
      {"GET /p HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET /p HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", false},
      {"GET /p HTTP/1.0\r\nConnection: close, keep-alive\r\n\r\n", false},
      {"GET /p HTTP/1.1\r\nHost: a\r\nConnection: Keep-Alive\r\nConnection: CLOSE\r\n\r\n", false},
      {"POST /p HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n", false},
      {"GET /p HTTP/1.2\r\nHost: a\r\n\r\n", true},  // read as HTTP/1.1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    // A new head for each row, so that nothing read from one row can decide the next.
    detail::MessageHead read;
    // A fault ends the test here, since persistent() would say nothing of a head that was refused.
    ASSERT_FALSE(detail::read_request_head(c.head, read));
    EXPECT_EQ(read.persistent(), c.persistent);
  }
  // Both answers below are read into this one object, so the second reading has to replace what
  // the first one left: persistent() must go from false to true.
  detail::MessageHead answer;
  ASSERT_FALSE(detail::read_answer_head("HTTP/1.1 200 OK\r\n\r\n", false, answer));
  EXPECT_FALSE(answer.persistent()) << "a body that runs to the connection's end leaves nothing to keep";
  // A Content-Length of 0 gives the body a known end, so unlike the answer before it this one can
  // leave the connection open.
  ASSERT_FALSE(detail::read_answer_head("HTTP/1.5 200\r\nContent-Length: 0\r\n\r\n", false, answer));
  // The version is held as one number, 11 for HTTP/1.1. HTTP/1.5 is stored as 11 too, not as 15.
  EXPECT_EQ(answer.version, 11);
  // The code is read even though no space or reason follows it.
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.persistent()) << "read as HTTP/1.1";
}

}  // namespace message_head_test
