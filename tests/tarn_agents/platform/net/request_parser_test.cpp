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

}  // namespace request_parser_test
