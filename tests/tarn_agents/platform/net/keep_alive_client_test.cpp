// The keep-alive client sends one request after another on the connection
// it opened first, opens a new one when the server closed it, sends each
// request to its own URL with its own headers, and fails as the other
// clients do.

#include "support/raw_loopback_server.hpp"
#include "support/refusing_port.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/keep_alive_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;
using asio::ip::tcp;

namespace {

// Answers HTTP/1.1 POSTs with their body, one connection at a time, and
// counts the connections. A client that opened a second connection while
// its first stays open would wait for an answer that never comes.
// How the server answers each request.
enum class Answer {
  kept,             // Content-Length, connection kept
  closed,           // "Connection: close", then closed
  closed_silently,  // Content-Length, then closed without a word
  chunked,          // chunked body, connection kept
  to_the_end,       // no length: the body ends with the connection
  interim_first,    // a "102 Processing" before the answer
  none,             // never answers
};

class EchoServer {
 public:
  explicit EchoServer(bool close_each = false, std::size_t answer_size = 0)
      : EchoServer(close_each ? Answer::closed : Answer::kept, answer_size) {}
  explicit EchoServer(Answer answer, std::size_t answer_size = 0) : answer_(answer), answer_size_(answer_size) {}

  std::string url() const { return server_.url("/"); }
  int connections() const { return server_.connections(); }
  int requests() const { return requests_.load(); }
  // The request line and header fields of each request, in order.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void answer_all(tcp::socket& socket) {
    std::string buffer, headers, received;
    while (tarn_agents::testing::read_request(socket, buffer, headers, received)) {
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(headers);
      }
      std::string body = answer_size_ ? std::string(answer_size_, 'x') : std::move(received);
      ++requests_;
      const std::string status = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
      std::string answer;
      switch (answer_) {
        case Answer::kept:
        case Answer::closed_silently:
          answer = status + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
          break;
        case Answer::closed:
          answer = status + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
          break;
        case Answer::chunked:
          answer = status + "Transfer-Encoding: chunked\r\n\r\n1\r\n" + body.substr(0, 1) + "\r\n" +
                   std::to_string(body.size() - 1) + "\r\n" + body.substr(1) + "\r\n0\r\n\r\n";
          break;
        case Answer::to_the_end:
          answer = status + "\r\n" + body;
          break;
        case Answer::interim_first:
          answer = "HTTP/1.1 102 Processing\r\n\r\n" + status + "Content-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body;
          break;
        case Answer::none:
          continue;
      }
      boost::system::error_code ec;
      asio::write(socket, asio::buffer(answer), ec);
      if (ec || answer_ == Answer::closed || answer_ == Answer::closed_silently || answer_ == Answer::to_the_end) return;
    }
  }

  const Answer answer_;
  const std::size_t answer_size_;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  tarn_agents::testing::RawLoopbackServer server_{[this](tcp::socket& socket, int) { answer_all(socket); }};
};

net::Headers json_headers() {
  net::Headers headers;
  headers.set("Content-Type", "application/json");
  return headers;
}

TEST(KeepAliveClient, SendsEveryRequestOnTheConnectionItOpened) {
  EchoServer server;
  {
    net::KeepAliveClient client({.timeout = std::chrono::seconds(5)});
    for (const std::string body : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}) {
      net::Response response = client.post(server.url(), body, json_headers());
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, body);
      EXPECT_EQ(response.headers.get("Content-Type"), "text/plain");
    }
  }
  EXPECT_EQ(server.requests(), 3);
  EXPECT_EQ(server.connections(), 1);
}

TEST(KeepAliveClient, SendsEachRequestToItsURLWithItsHeaders) {
  EchoServer server;
  net::Headers first = json_headers();
  first.set("X-Trace", "one");
  net::Headers second = json_headers();
  second.set("X-Trace", "two");
  second.set("User-Agent", "mine");
  net::Headers broken = json_headers();
  broken.set("X-Trace", "three\r\nInjected: yes");
  {
    net::KeepAliveClient client({.timeout = std::chrono::seconds(5)});
    client.post(server.url() + "a", "1", first);
    client.post(server.url() + "a", "2", first);
    client.post(server.url() + "b", "3", second);
    EXPECT_THROW(client.post(server.url() + "c", "4", broken), common::ValueError);
    client.post(server.url() + "a", "5", first);
    client.post(server.url() + "a?q=1", "", first);
  }
  const auto heads = server.heads();
  ASSERT_EQ(heads.size(), 5u);
  // Byte for byte as curl writes a POST.
  const std::string host = server.url().substr(7, server.url().size() - 8);
  EXPECT_EQ(heads[0], "POST /a HTTP/1.1\r\nHost: " + host +
                          "\r\nAccept: */*\r\nContent-Type: application/json\r\nX-Trace: one\r\n"
                          "User-Agent: tarn-agents/0.1\r\nContent-Length: 1\r\n\r\n");
  for (std::size_t i : {0u, 1u, 3u}) {
    EXPECT_TRUE(heads[i].starts_with("POST /a HTTP/1.1\r\n")) << heads[i];
    EXPECT_NE(heads[i].find("\r\nX-Trace: one\r\n"), std::string::npos) << heads[i];
    EXPECT_NE(heads[i].find("\r\nUser-Agent: "), std::string::npos) << heads[i];
  }
  EXPECT_TRUE(heads[2].starts_with("POST /b HTTP/1.1\r\n")) << heads[2];
  EXPECT_NE(heads[2].find("\r\nX-Trace: two\r\n"), std::string::npos) << heads[2];
  EXPECT_NE(heads[2].find("\r\nUser-Agent: mine\r\n"), std::string::npos) << heads[2];
  EXPECT_EQ(heads[2].find("X-Trace: one"), std::string::npos) << heads[2];
  for (const auto& head : heads) EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
  EXPECT_TRUE(heads[4].starts_with("POST /a?q=1 HTTP/1.1\r\n")) << heads[4];
  EXPECT_NE(heads[4].find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos) << heads[4];
  EXPECT_EQ(server.connections(), 1);
}

TEST(KeepAliveClient, OpensANewConnectionWhenTheServerClosedIt) {
  EchoServer server(/*close_each=*/true);
  {
    net::KeepAliveClient client({.timeout = std::chrono::seconds(5)});
    EXPECT_EQ(client.post(server.url(), "one", json_headers()).body, "one");
    EXPECT_EQ(client.post(server.url(), "two", json_headers()).body, "two");
  }
  EXPECT_EQ(server.connections(), 2);
}

TEST(KeepAliveClient, ReadsEveryFormOfAnswer) {
  const struct {
    Answer answer;
    int connections;  // for three requests
  } cases[] = {
      {Answer::kept, 1},    {Answer::closed, 3},        {Answer::closed_silently, 3},
      {Answer::chunked, 1}, {Answer::to_the_end, 3},    {Answer::interim_first, 1},
  };
  for (const auto& c : cases) {
    EchoServer server(c.answer);
    {
      net::KeepAliveClient client({.timeout = std::chrono::seconds(5)});
      for (const std::string body : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}) {
        // A server that closes without a word closes while the connection is
        // idle: its end is seen before the next POST, which goes on a new
        // connection. (A POST sent as it closes fails: it is not sent twice.)
        if (c.answer == Answer::closed_silently) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        net::Response response = client.post(server.url(), body, json_headers());
        EXPECT_EQ(response.status, 200) << static_cast<int>(c.answer);
        EXPECT_EQ(response.body, body) << static_cast<int>(c.answer);
        EXPECT_EQ(response.headers.get("Content-Type"), "text/plain") << static_cast<int>(c.answer);
      }
    }
    EXPECT_EQ(server.requests(), 3) << static_cast<int>(c.answer);
    EXPECT_EQ(server.connections(), c.connections) << static_cast<int>(c.answer);
  }
}

TEST(KeepAliveClient, GivesUpOnAServerThatDoesNotAnswerInTime) {
  EchoServer silent(Answer::none);
  net::KeepAliveClient client({.timeout = std::chrono::milliseconds(200)});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.post(silent.url(), "x", json_headers()), common::TimeoutError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(KeepAliveClient, FailsAsTheOtherClientsDo) {
  EchoServer large(/*close_each=*/false, /*answer_size=*/4096);  // outlives the client
  const tarn_agents::testing::RefusingPort refusing;
  net::KeepAliveClient client({.timeout = std::chrono::seconds(5), .max_response_bytes = 1024});
  const std::string refused = refusing.url();
  EXPECT_THROW(client.post(refused, "x", json_headers()), common::ConnectionError);
  net::Headers broken;
  broken.set("X-Sentry-Auth", "Sentry key\r\nInjected: yes");
  EXPECT_THROW(client.post(refused, "x", broken), common::ValueError);
  EXPECT_THROW(client.post("ftp://127.0.0.1/", "x", json_headers()), common::ValueError);

  EXPECT_THROW(client.post(large.url(), "x", json_headers()), common::ConnectionError);
}

}  // namespace
