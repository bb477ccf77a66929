// The bytes a request puts on the wire, whole: request line, header fields
// in their order, body. Whichever way the client sends a request (its own
// writer on a kept plain connection, or curl), these are the bytes.

#include "support/raw_loopback_server.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Keeps every request it reads (head and Content-Length body) and answers
// each with "ok", keeping the connection.
class CapturingServer {
 public:
  int port() const { return server_.port(); }
  std::string take() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (auto& r : requests_) all += r;
    requests_.clear();
    return all;
  }

 private:
  void answer_all(tcp::socket& socket) {
    std::string buffer, head, body;
    while (tarn_agents::testing::read_request(socket, buffer, head, body)) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head + body);
      }
      const bool head_request = head.starts_with("HEAD ");
      const std::string answer = std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n") + (head_request ? "" : "ok");
      boost::system::error_code ec;
      asio::write(socket, asio::buffer(answer), ec);
      if (ec) break;
    }
  }

  std::mutex mutex_;
  std::vector<std::string> requests_;
  tarn_agents::testing::RawLoopbackServer server_{[this](tcp::socket& socket, int) { answer_all(socket); }};
};

struct Case {
  const char* name;
  net::Request request;  // "{base}" in the URL stands for http://127.0.0.1:{port}
  std::string expected;  // "{hostport}" for 127.0.0.1:{port}
  net::Headers client_headers = {};
};

std::string with_port(std::string text, const std::string& key, const std::string& value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

}  // namespace

TEST(RequestBytes, AreTheSameForEveryKindOfRequest) {
  CapturingServer server;
  const std::string hostport = "127.0.0.1:" + std::to_string(server.port());
  const std::string ua = "User-Agent: tarn-agents/0.1\r\n";
  std::vector<Case> cases = {
      {"get", net::Request("GET", "{base}/v1/models"),
       "GET /v1/models HTTP/1.1\r\nHost: {hostport}\r\n" + ua + "Accept: */*\r\n\r\n"},
      {"model post",
       net::Request("POST", "{base}/v1/chat/completions",
                    net::Headers{{"Authorization", "Bearer sk-x"}, {"Content-Type", "application/json"},
                                 {"Accept", "application/json"}},
                    R"({"model":"m"})"),
       "POST /v1/chat/completions HTTP/1.1\r\nHost: {hostport}\r\n" + ua +
           "Authorization: Bearer sk-x\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
           "Content-Length: 13\r\n\r\n{\"model\":\"m\"}"},
      {"post without a type or body", net::Request("POST", "{base}/p"),
       "POST /p HTTP/1.1\r\nHost: {hostport}\r\n" + ua +
           "Accept: */*\r\nContent-Length: 0\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"},
      {"put, patch and delete", net::Request("PUT", "{base}/r", net::Headers{{"Content-Type", "text/plain"}}, "abc"),
       "PUT /r HTTP/1.1\r\nHost: {hostport}\r\n" + ua +
           "Accept: */*\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc"},
      {"patch", net::Request("PATCH", "{base}/r", net::Headers{{"Content-Type", "text/plain"}}),
       "PATCH /r HTTP/1.1\r\nHost: {hostport}\r\n" + ua +
           "Accept: */*\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n"},
      {"delete", net::Request("DELETE", "{base}/r/1"),
       "DELETE /r/1 HTTP/1.1\r\nHost: {hostport}\r\n" + ua + "Accept: */*\r\n\r\n"},
      {"head", net::Request("HEAD", "{base}/h"),
       "HEAD /h HTTP/1.1\r\nHost: {hostport}\r\n" + ua + "Accept: */*\r\n\r\n"},
      {"get with a body", net::Request("GET", "{base}/g", {}, "q=1"),
       "GET /g HTTP/1.1\r\nHost: {hostport}\r\n" + ua +
           "Accept: */*\r\nContent-Length: 3\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\nq=1"},
      {"own user agent, host and length, empty and blank values",
       net::Request("POST", "{base}/o",
                    net::Headers{{"User-Agent", "mine/2"}, {"X-Empty", ""}, {"X-Blank", "  "}, {"Host", "example.test"},
                                 {"Content-Length", "2"}, {"Content-Type", "text/plain"}},
                    "hi"),
       "POST /o HTTP/1.1\r\nHost: example.test\r\nAccept: */*\r\nUser-Agent: mine/2\r\nX-Empty:\r\n"
       "Content-Length: 2\r\nContent-Type: text/plain\r\n\r\nhi"},
      {"own user agent, empty and blank values",
       net::Request("POST", "{base}/o",
                    net::Headers{{"User-Agent", "mine/2"}, {"X-Empty", ""}, {"X-Blank", "  "}, {"Content-Type", "text/plain"}},
                    "hi"),
       "POST /o HTTP/1.1\r\nHost: {hostport}\r\nAccept: */*\r\nUser-Agent: mine/2\r\nX-Empty:\r\n"
       "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi"},
      {"blank accept", net::Request("GET", "{base}/b", net::Headers{{"Accept", " "}}),
       "GET /b HTTP/1.1\r\nHost: {hostport}\r\n" + ua + "\r\n"},
      {"query, fragment and dot segments", net::Request("GET", "{base}/a/./b/../c?x=1&y=%20#frag"),
       "GET /a/c?x=1&y=%20 HTTP/1.1\r\nHost: {hostport}\r\n" + ua + "Accept: */*\r\n\r\n"},
      {"no path", net::Request("GET", "{base}"), "GET / HTTP/1.1\r\nHost: {hostport}\r\n" + ua + "Accept: */*\r\n\r\n"},
      {"host name in capitals", net::Request("GET", "HTTP://LocalHost:{port}/x"),
       "GET /x HTTP/1.1\r\nHost: LocalHost:{port}\r\n" + ua + "Accept: */*\r\n\r\n"},
      {"client headers under the request's",
       net::Request("GET", "{base}/c", net::Headers{{"X-Two", "request"}, {"X-Three", "3"}}),
       "GET /c HTTP/1.1\r\nHost: {hostport}\r\n" + ua + "Accept: */*\r\nX-One: 1\r\nX-Two: request\r\nX-Three: 3\r\n\r\n",
       net::Headers{{"X-One", "1"}, {"X-Two", "client"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::Request request = c.request;
    request.url = with_port(with_port(request.url, "{base}", "http://127.0.0.1:{port}"), "{port}",
                            std::to_string(server.port()));
    net::ClientOptions options;
    options.trust_env = false;
    options.headers = c.client_headers;
    // Twice on one loop, whole and streamed: a new connection, then a kept one.
    auto statuses = aio::run_blocking([&]() -> aio::awaitable<std::vector<int>> {
      net::Client client(options);
      std::vector<int> out;
      out.push_back((co_await client.request(request)).status);
      auto streamed = co_await client.stream(request);
      co_await streamed.read();
      out.push_back(streamed.status);
      co_return out;
    });
    EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
    const std::string expected = with_port(with_port(c.expected, "{hostport}", hostport), "{port}",
                                           std::to_string(server.port()));
    EXPECT_EQ(server.take(), expected + expected);
  }
}
