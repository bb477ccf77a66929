// A request's bytes come to the same outcome however they are cut: each
// case is given whole, cut in two at every byte, and a byte at a time, and
// the parser's error, the line readers' fault, the body and the trailer
// fields must not differ.

#include "tarn_agents/platform/net/server/detail/request_parser.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>

#include <string>
#include <vector>

namespace net = tarn_agents::net;
namespace detail = tarn_agents::net::detail;

namespace request_parser_test {

struct Outcome {
  std::string error;  // the parser's, or the readers' fault
  bool done = false;
  std::string body;
  std::string trailers;
  std::size_t left = 0;  // bytes left for a next request
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "error '" << o.error << "'" << (o.done ? ", done" : "") << ", body '" << o.body << "', trailers '"
             << o.trailers << "', " << o.left << " left";
}

// Feeds `reads` in turn, taking what each makes ready as the server's
// reader does, until the request ends or is refused.
Outcome feed(const std::vector<std::string>& reads) {
  net::ServerOptions options;
  options.header_limit = 256;
  detail::RequestParser parse(options);
  boost::beast::flat_buffer buffer;
  Outcome out;
  for (const auto& read : reads) {
    const auto room = buffer.prepare(read.size());
    boost::asio::buffer_copy(room, boost::asio::buffer(read));
    buffer.commit(read.size());
    while (out.error.empty() && !parse.done()) {
      const std::size_t before = buffer.size();
      const bool head_before = parse.head_done();
      const auto ec = parse.take(buffer);
      if (ec) out.error = ec.message();
      if (!parse.fault().empty()) out.error = parse.fault();
      if (buffer.size() == before && parse.head_done() == head_before) break;
    }
  }
  out.done = parse.done();
  out.left = buffer.size();
  if (out.done) {
    out.body = parse.body().take();
    for (const auto& [name, value] : parse.take_trailers()) out.trailers += name + ": " + value + ";";
  }
  return out;
}

TEST(RequestParser, ComesToTheSameOutcomeHoweverTheBytesAreCut) {
  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::vector<std::string> requests = {
      "GET /x HTTP/1.1\r\nHost: a\r\n\r\nGET /next",
      head + "Content-Length: 5\r\n\r\nhelloGET /next",
      chunked + "5;a=\"q\\\"x\"\r\nhello\r\n3\r\nabc\r\n0\r\nX-T: t\r\n\r\nGET /next",
      chunked + "5;a=\"x\ny\"\r\nhello\r\n0\r\n\r\n",
      chunked + "5\r\nhello\r\n0\r\n\n",
      chunked + "5\r\nhelloXY0\r\n\r\n",
      chunked + "zz\r\nhello\r\n0\r\n\r\n",
      chunked + "5\r\nhello\r\n0\r\nX-T: a\r\n b\r\n\r\n",
      chunked + "5\r\nhello\r\n0\r\nContent-Length: 5\r\n\r\n",
      "GET /x HTTP/1.1\nHost: a\n\n",
      "GET /x HTTP/2.0\r\nHost: a\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n",
      "GET /x HTP/1.1\r\nHost: a\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(300, 'b') + "\r\n\r\n",
      head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
      // Codings before chunked however written, and values outside the
      // grammar: refused at the head, the chunk framing never read as a
      // next request.
      head + "Transfer-Encoding: gzip;q=1, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      head + "Transfer-Encoding: x;a=\"b\", chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      head + "Transfer-Encoding: \",chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      head + "Transfer-Encoding: , chunked ,\r\n\r\n5\r\nhello\r\n0\r\n\r\nGET /next",
      // The last chunk alone, with and without a trailer.
      chunked + "0\r\n\r\nGET /next",
      chunked + "0\r\nX-T: t\r\n\r\n",
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request);
    const Outcome whole = feed({request});
    for (std::size_t cut = 1; cut < request.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      EXPECT_EQ(feed({request.substr(0, cut), request.substr(cut)}), whole);
    }
    std::vector<std::string> bytes;
    for (char c : request) bytes.emplace_back(1, c);
    EXPECT_EQ(feed(bytes), whole) << "a byte at a time";
  }
  // What the outcomes are, for a few.
  EXPECT_EQ(feed({requests[2]}), (Outcome{"", true, "helloabc", "X-T: t;", 9}));
  EXPECT_EQ(feed({requests[3]}).error, "a chunk line ends with a bare LF, not CRLF");
  EXPECT_EQ(feed({requests[13]}).error, "header limit exceeded");
  EXPECT_EQ(feed({requests[15]}).error,
            "the request's Transfer-Encoding names \"gzip;q=1\", a coding the server does not decode (it decodes "
            "chunked alone)");
  EXPECT_EQ(feed({requests[17]}).error, "the request's Transfer-Encoding is not a list of transfer codings");
  EXPECT_EQ(feed({requests[18]}), (Outcome{"", true, "hello", "", 9}));
  EXPECT_EQ(feed({requests[19]}), (Outcome{"", true, "", "", 9}));
  EXPECT_EQ(feed({requests[20]}), (Outcome{"", true, "", "X-T: t;", 0}));
}

// Chunk lines that carry next to no data are refused once the body, data
// and framing together, passes the body limit and 64 KiB more for the
// framing, 413 naming both, whether they come whole or a byte at a time.
// A line beyond 16 KiB is refused at once, 400.
TEST(RequestParser, ChunkFramingBeyondTheBodyLimitIs413) {
  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string chunk;  // repeated
    int status;
    std::string fault;
    std::size_t at;  // of the refused byte, after the head
  };
  const std::vector<Case> cases = {
      {"lines under 16 KiB with a byte each", "1;" + std::string(16379, 'e') + "\r\nX\r\n", 413,
       "the request's chunked body, data and framing together, is longer than the 1024 bytes taken and 65536 more "
       "for its framing (chunk lines, the CRLF after each chunk's data)",
       1024 + 65536},
      {"lines of 65 KiB", "1;" + std::string(65531, 'e') + "\r\nX\r\n", 400,
       "a chunk's size line, its extensions included, is longer than the 16384 bytes taken", 16384},
  };
  for (const auto& c : cases) {
    std::string request = head;
    for (int i = 0; i < 20; ++i) request += c.chunk;
    for (const bool trickled : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (trickled ? ", a byte at a time" : ", whole"));
      net::ServerOptions options;
      options.body_limit = 1024;
      detail::RequestParser parse(options);
      boost::beast::flat_buffer buffer;
      std::size_t sent = 0;
      const std::size_t step = trickled ? 1 : request.size();
      while (sent < request.size() && parse.fault().empty()) {
        const std::size_t n = std::min(step, request.size() - sent);
        boost::asio::buffer_copy(buffer.prepare(n), boost::asio::buffer(request.data() + sent, n));
        buffer.commit(n);
        sent += n;
        EXPECT_FALSE(parse.take(buffer));
        if (!parse.head_done()) continue;
        EXPECT_FALSE(parse.take(buffer));
      }
      EXPECT_EQ(parse.fault_status(), c.status);
      EXPECT_EQ(parse.fault(), c.fault);
      EXPECT_EQ(sent - buffer.size(), head.size() + c.at);
    }
  }
}

// The room a body holds grows as its bytes arrive: a client that announces
// the whole body limit and sends a byte holds next to nothing, and a body
// that comes whole holds about what came.
TEST(RequestParser, ABodysRoomGrowsAsItsBytesArrive) {
  net::ServerOptions options;
  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(options.body_limit) +
                           "\r\n\r\n";
  detail::RequestParser parse(options);
  boost::beast::flat_buffer buffer;
  const auto give = [&](const std::string& bytes) {
    boost::asio::buffer_copy(buffer.prepare(bytes.size()), boost::asio::buffer(bytes));
    buffer.commit(bytes.size());
    while (!parse.done() && buffer.size() > 0) ASSERT_FALSE(parse.take(buffer));
  };
  give(head + "x");
  EXPECT_EQ(parse.body().size(), 1u);
  EXPECT_LE(parse.body().room(), 64u) << "room for the announced length at the first byte";
  std::size_t arrived = 1;
  while (arrived < options.body_limit) {
    const std::size_t n = std::min<std::size_t>(65536, options.body_limit - arrived);
    give(std::string(n, 'y'));
    arrived += n;
    EXPECT_LE(parse.body().room(), arrived + std::min<std::size_t>(arrived, 1024 * 1024)) << arrived;
  }
  EXPECT_TRUE(parse.done());
  EXPECT_LE(parse.body().room(), options.body_limit + 64) << "no room past the announced length";
  const std::string body = parse.body().take();
  EXPECT_EQ(body.size(), options.body_limit);
  EXPECT_EQ(body.front(), 'x');
  EXPECT_EQ(body.find_first_not_of('y', 1), std::string::npos);
}

}  // namespace request_parser_test
