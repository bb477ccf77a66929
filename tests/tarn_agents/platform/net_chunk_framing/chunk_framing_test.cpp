// Chunks with extensions of a bounded size are read however many come, as
// long as the body, data and framing, fits the body limit: on the server
// and on each path of the client (its own reader, the keep-alive client,
// curl's path; the S3 client's rows are in objstore's tests), whole and a
// byte at a time. The shapes are those Node reads: one-byte chunks with a
// 21-byte extension each, and 64-byte chunks with an 81-byte
// ";chunk-signature=" each (as signed streaming uploads send them), 10,000
// and 20,000 of them. An extension flood (65 KiB lines, 16 MiB in all) is
// refused at its first line, which passes the 16 KiB a line takes; lines
// under that carrying a byte each once the body passes the limit and 64
// KiB more for the framing.
//
// A byte at a time here is each byte in a write of its own (Nagle off),
// with no pause: the reader meets cuts all through the body, and the rows
// take a minute or two, not the hour a pause after each byte would (they
// are a binary of their own, apart from test_net's time limit; ChunkedLines
// meets every cut of the same shapes in message_lines_test).

#include "support/raw_loopback_server.hpp"
#include "support/through_curl.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/net/keep_alive_client.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;
namespace asio = boost::asio;
using asio::ip::tcp;

// Named: the folder's tests are compiled as one unit.
namespace chunk_framing {

struct Body {
  std::string name;
  std::string chunked;  // the framed body, its last chunk and the empty line included
  std::string data;     // what it carries
};

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `count` chunks of `data_piece` each, each size line "<size>" +
// `extension`.
Body chunks(const std::string& name, std::size_t count, const std::string& size, const std::string& extension,
            const std::string& data_piece) {
  const std::string chunk = size + extension + "\r\n" + data_piece + "\r\n";
  return {name, repeat(chunk, count) + "0\r\n\r\n", repeat(data_piece, count)};
}

// The honest shapes, at 10,000 and 20,000 chunks: the one-byte ones, then
// the signed ones, of each count.
const std::vector<Body>& honest_bodies() {
  static const std::vector<Body> bodies = [] {
    std::vector<Body> all;
    static_assert(sizeof(";sig=0123456789abcdef") - 1 == 21);
    static_assert(sizeof(";chunk-signature=") - 1 + 64 == 81);
    const std::string signature = ";chunk-signature=" + std::string(64, 'f');
    for (const std::size_t count : {10000, 20000}) {
      all.push_back(chunks(std::to_string(count) + " one-byte chunks with a 21-byte extension", count, "1",
                           ";sig=0123456789abcdef", "X"));
      all.push_back(chunks(std::to_string(count) + " 64-byte chunks with an 81-byte signature", count, "40",
                           signature, std::string(32, 'a') + std::string(32, 'b')));
    }
    return all;
  }();
  return bodies;
}

// "1;" and 65,531 bytes of extension, then a byte of data, 256 times: 16 MiB.
const std::string FLOOD = repeat("1;" + std::string(65531, 'e') + "\r\nX\r\n", 256);
// Lines just under 16 KiB carrying a byte each, 64 of them: 1 MiB.
const std::string SHORT_FLOOD = repeat("1;" + std::string(16379, 'e') + "\r\nX\r\n", 64);
const std::string LINE_TOO_LONG = "a chunk's size line, its extensions included, is longer than the 16384 bytes taken";

// Writes `bytes` whole, or each byte in a write of its own; the error that
// stopped it, if any.
boost::system::error_code send(tcp::socket& socket, std::string_view bytes, bool trickled) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (!trickled) {
    asio::write(socket, asio::buffer(bytes), ec);
    return ec;
  }
  for (std::size_t at = 0; at < bytes.size() && !ec; ++at) asio::write(socket, asio::buffer(bytes.data() + at, 1), ec);
  return ec;
}

const char* cut(bool trickled) { return trickled ? ", a byte at a time" : ", whole"; }

// --- The server ---

// The handler's answer: the body's size and whether it is the one sent.
std::string body_seen(const std::string& body) { return std::to_string(body.size()) + " bytes, " + body; }

class ChunkedUploads : public ::testing::Test {
 protected:
  // Sends a chunked POST of `body` (with Connection: close) whole or a byte
  // at a time to a server with `options`; "<status> <answer body>".
  static std::string upload(const net::ServerOptions& options, const std::string& body, bool trickled) {
    net::Server server(options);
    server.route("POST", "/up", [](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
      co_return net::ServerResponse::text(body_seen(ex.request().body));
    });
    const int port = server.start();
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    const std::string head =
        "POST /up HTTP/1.1\r\nHost: a\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
    send(socket, head + body, trickled);  // a refusal may cut the sending short
    std::string answer;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);  // to the close
    server.stop();
    const auto head_end = answer.find("\r\n\r\n");
    if (answer.size() < 12 || head_end == std::string::npos) return "no answer: " + answer;
    return answer.substr(9, 3) + " " + answer.substr(head_end + 4);
  }
};

TEST_F(ChunkedUploads, ChunksWithBoundedExtensionsAreReadWhileTheBodyFits) {
  for (const auto& body : honest_bodies()) {
    for (const bool trickled : {false, true}) {
      SCOPED_TRACE(body.name + cut(trickled));
      // A byte at a time, one-byte chunks bring their data at a 27th of the
      // rate their bytes come at, which a loaded machine may bring under
      // the minimum body rate, and the signed ones take long: the time
      // limits are not what is tested here.
      net::ServerOptions options;
      if (trickled) {
        options.min_body_rate = 0;
        options.read_timeout = std::chrono::minutes(10);
      }
      EXPECT_EQ(upload(options, body.chunked, trickled), "200 " + body_seen(body.data));
    }
  }
}

TEST_F(ChunkedUploads, AnExtensionFloodIsRefusedAtItsFirstLine) {
  for (const bool trickled : {false, true}) {
    SCOPED_TRACE(cut(trickled));
    const auto started = std::chrono::steady_clock::now();
    // A byte at a time, the first 64 KiB: the line passes its bound in them.
    const std::string_view flood = trickled ? std::string_view(FLOOD).substr(0, 65536) : std::string_view(FLOOD);
    EXPECT_EQ(upload({}, std::string(flood), trickled), "400 Bad Request: " + LINE_TOO_LONG);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

TEST_F(ChunkedUploads, LinesCarryingNextToNoDataAreRefusedOnceTheBodyPassesTheLimitAndTheFramingRoom) {
  net::ServerOptions options;
  options.body_limit = 1024;
  for (const bool trickled : {false, true}) {
    SCOPED_TRACE(cut(trickled));
    EXPECT_EQ(upload(options, SHORT_FLOOD, trickled),
              "413 Payload Too Large: the request's chunked body, data and framing together, is longer than the 1024 "
              "bytes taken and 65536 more for its framing (chunk lines, the CRLF after each chunk's data)");
  }
  // The honest shapes under a limit their data and framing fit.
  options.body_limit = 4 * 1024 * 1024;
  for (const auto& body : honest_bodies()) {
    SCOPED_TRACE(body.name);
    EXPECT_EQ(upload(options, body.chunked, false), "200 " + body_seen(body.data));
  }
  // And one their framing does not: 20,000 signed 64-byte chunks are
  // 3,020,005 bytes, 1,280,000 of data.
  options.body_limit = 2 * 1024 * 1024;
  const Body& signed_20000 = honest_bodies()[3];
  EXPECT_EQ(upload(options, signed_20000.chunked, false),
            "413 Payload Too Large: the request's chunked body, data and framing together, is longer than the 2097152 "
            "bytes taken and 65536 more for its framing (chunk lines, the CRLF after each chunk's data)");
}

// --- The client's paths ---

// Reads a request, writes `answer` whole or a byte at a time, then closes
// the connection (a chunked answer ends where its body does).
class OneAnswer {
 public:
  OneAnswer(std::string answer, bool trickled) : answer_(std::move(answer)), trickled_(trickled) {}
  std::string url() const { return server_.url("/a"); }

 private:
  void serve(tcp::socket& socket) {
    std::string buffer, head, body;
    if (!tarn_agents::testing::read_request(socket, buffer, head, body)) return;
    send(socket, answer_, trickled_);
  }

  std::string answer_;
  bool trickled_;
  tarn_agents::testing::RawLoopbackServer server_{[this](tcp::socket& socket, int) { serve(socket); }};
};

// The body of a 200 answer, or the failure's kind and text, less the
// request it names.
std::string outcome_of(const std::function<net::Response()>& request, const std::string& url) {
  try {
    const net::Response r = request();
    if (r.status != 200) return "status " + std::to_string(r.status);
    return r.body;
  } catch (const common::Error& e) {
    std::string text = std::string(e.kind()) + ": " + e.what();
    const std::string named = " (POST " + url + ")";
    if (text.ends_with(named)) text.resize(text.size() - named.size());
    return text;
  }
}

struct Path {
  const char* name;
  std::function<std::string(const std::string& url, std::size_t max_body)> get;
};

const std::vector<Path>& paths() {
  static const std::vector<Path> all = {
      {"the client's own reader",
       [](const std::string& url, std::size_t max_body) {
         return outcome_of(
             [&] {
               net::BlockingClient client({.timeout = std::chrono::seconds(10), .max_response_bytes = max_body});
               return client.post(url, "q");
             },
             url);
       }},
      {"the keep-alive client",
       [](const std::string& url, std::size_t max_body) {
         return outcome_of(
             [&] {
               net::KeepAliveClient client({.timeout = std::chrono::minutes(5), .max_response_bytes = max_body});
               return client.post(url, "q", {});
             },
             url);
       }},
      {"curl's path",
       [](const std::string& url, std::size_t max_body) {
         tarn_agents::testing::ThroughCurl through_curl;
         return outcome_of(
             [&] {
               net::BlockingClient client({.timeout = std::chrono::seconds(10), .max_response_bytes = max_body});
               return client.post(url, "q");
             },
             url);
       }},
  };
  return all;
}

const std::string CHUNKED_HEAD = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(ChunkedAnswers, ChunksWithBoundedExtensionsAreReadWhileTheBodyFits) {
  for (const auto& path : paths()) {
    for (const auto& body : honest_bodies()) {
      for (const bool trickled : {false, true}) {
        SCOPED_TRACE(std::string(path.name) + ": " + body.name + cut(trickled));
        OneAnswer server(CHUNKED_HEAD + body.chunked, trickled);
        const std::string got = path.get(server.url(), 4 * 1024 * 1024);
        EXPECT_EQ(got.size(), body.data.size());
        EXPECT_TRUE(got == body.data) << got.substr(0, 300);
      }
    }
  }
}

TEST(ChunkedAnswers, AnExtensionFloodIsRefusedAtItsFirstLine) {
  for (const auto& path : paths()) {
    for (const bool trickled : {false, true}) {
      SCOPED_TRACE(std::string(path.name) + cut(trickled));
      const auto started = std::chrono::steady_clock::now();
      const std::string_view flood = trickled ? std::string_view(FLOOD).substr(0, 65536) : std::string_view(FLOOD);
      OneAnswer server(CHUNKED_HEAD + std::string(flood), trickled);
      EXPECT_EQ(path.get(server.url(), 64 * 1024 * 1024), "ConnectionError: invalid HTTP answer: " + LINE_TOO_LONG);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
  }
}

TEST(ChunkedAnswers, LinesCarryingNextToNoDataAreRefusedOnceTheBodyPassesTheLimitAndTheFramingRoom) {
  for (const auto& path : paths()) {
    for (const bool trickled : {false, true}) {
      SCOPED_TRACE(std::string(path.name) + cut(trickled));
      OneAnswer server(CHUNKED_HEAD + SHORT_FLOOD, trickled);
      EXPECT_EQ(path.get(server.url(), 1024),
                "ConnectionError: response body with its chunk framing exceeds 1024 bytes and 65536 more for the "
                "framing");
    }
    // 20,000 signed 64-byte chunks: their data fits 2 MiB, data and
    // framing together do not.
    SCOPED_TRACE(path.name);
    OneAnswer server(CHUNKED_HEAD + honest_bodies()[3].chunked, false);
    EXPECT_EQ(path.get(server.url(), 2 * 1024 * 1024),
              "ConnectionError: response body with its chunk framing exceeds 2097152 bytes and 65536 more for the "
              "framing");
  }
}

// A body taken piece by piece has no limit: its framing is bounded by the
// line alone.
TEST(ChunkedAnswers, AStreamsFramingIsBoundedByTheLineAlone) {
  for (const bool through_curl : {false, true}) {
    SCOPED_TRACE(through_curl ? "curl's path" : "the client's own reader");
    tarn_agents::testing::ThroughCurl curl(through_curl);
    OneAnswer server(CHUNKED_HEAD + SHORT_FLOOD + "0\r\n\r\n", false);
    const std::string body = aio::run_blocking([&]() -> aio::awaitable<std::string> {
      net::Client client({.timeout = std::chrono::seconds(10), .max_response_bytes = 1024});
      auto stream = co_await client.stream({"GET", server.url()});
      std::string taken;
      auto pieces = stream.body();
      while (auto piece = co_await pieces.next()) taken += *piece;
      co_return taken;
    });
    EXPECT_EQ(body, std::string(64, 'X'));
  }
}

}  // namespace chunk_framing
