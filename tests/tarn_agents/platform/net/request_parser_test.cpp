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

// Chunk lines that carry next to no data are refused within the framing
// room (64 KiB, and a byte for each byte of data), 413 naming it, whether
// they come whole or a byte at a time; the data limit alone never stopped
// them.
TEST(RequestParser, ChunkLinesBeyondTheirFramingRoomAre413) {
  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string request = head;
  for (int i = 0; i < 1000; ++i) request += "1;" + std::string(7999, 'e') + "\r\nX\r\n";
  for (const bool trickled : {false, true}) {
    SCOPED_TRACE(trickled ? "a byte at a time" : "whole");
    net::ServerOptions options;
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
    EXPECT_EQ(parse.fault_status(), 413);
    EXPECT_EQ(parse.fault(), "the request's chunk lines hold more than 65536 bytes and one for each byte of data "
                             "beyond their sizes (extensions, whitespace, zeros before a size)");
    // Each chunk spends 8000 bytes and earns one: the ninth passes the room
    // 1544 bytes after its size (65536 + 8 - 8 * 8000), not the data limit.
    EXPECT_EQ(sent - buffer.size(), head.size() + 8 * 8006 + 1 + 1544);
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
