// Every form of answer a plain-HTTP server may give is read alike whether
// the client writes and reads the exchange itself or leaves it to curl
// (which it does when a proxy variable is set, here one that no_proxy turns
// off for the server): the same status, headers, body, or failure text.

#include "support/raw_loopback_server.hpp"
#include "support/through_curl.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Answers the n-th request on a connection with the n-th text of the
// script (then closes when told to, or when the script runs out), and
// counts the connections.
class ScriptedServer {
 public:
  struct Step {
    std::string answer;
    bool close_after = false;
  };

  // With `silent_first`, the first connection is never answered: its
  // request is read and the server waits for the client to leave.
  explicit ScriptedServer(std::vector<Step> script, bool silent_first = false)
      : script_(std::move(script)), silent_first_(silent_first) {}

  std::string url() const { return server_.url("/a"); }
  int connections() const { return server_.connections(); }

 private:
  void answer(tcp::socket& socket, int number) {
    boost::system::error_code ec;
    std::string buffer;
    if (silent_first_ && number == 1) {
      while (!ec) asio::read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n\r\n", ec);
      return;
    }
    for (const auto& step : script_) {
      const std::size_t end = asio::read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", ec);
      if (ec) break;
      buffer.erase(0, end);
      asio::write(socket, asio::buffer(step.answer), ec);
      if (ec || step.close_after) break;
    }
  }

  std::vector<Step> script_;
  bool silent_first_;
  tarn_agents::testing::RawLoopbackServer server_{[this](tcp::socket& socket, int number) { answer(socket, number); }};
};

// What a request came to: "status|field names|body" or the failure.
std::string outcome(const std::string& url, bool streamed) {
  try {
    return aio::run_blocking([&]() -> aio::awaitable<std::string> {
      net::Client client;
      net::Response r;
      if (streamed) {
        auto s = co_await client.stream(net::Request("GET", url));
        r.status = s.status;
        r.headers = s.headers;
        r.body = co_await s.read();
      } else {
        r = co_await client.get(url);
      }
      std::string names;
      for (const auto& [name, value] : r.headers) names += name + "=" + value + ";";
      co_return std::to_string(r.status) + "|" + names + "|" + r.body;
    });
  } catch (const tarn_agents::common::ConnectionError& e) {
    return std::string("ConnectionError: ") + e.what();
  }
}

// Runs `body` with the client on its own writer, then on curl.
template <class Body>
void both_ways(Body body) {
  for (bool through_curl : {false, true}) {
    SCOPED_TRACE(through_curl ? "curl" : "own writer");
    const tarn_agents::testing::ThroughCurl curl(through_curl);
    body();
  }
}

}  // namespace

TEST(PlainAnswers, EveryFormIsReadAsCurlReadsIt) {
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"interim answers first",
       "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
       "X-Late:  padded \t\r\n\r\nok",
       "200|Content-Length=2;X-Late=padded;|ok"},
      {"chunked", "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n",
       "201|Transfer-Encoding=chunked;|abcde"},
      {"to the connection's end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it",
       "200|Connection=close;|all of it"},
      {"an HTTP/1.0 answer", "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", "404|Content-Length=4;|nope"},
      {"repeated fields", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Length: 0\r\n\r\n",
       "200|Set-Cookie=a=1;Set-Cookie=b=2;Content-Length=0;|"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       "ConnectionError: transfer closed with 7 bytes remaining to read"},
      {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       "ConnectionError: transfer closed with outstanding read data remaining"},
      {"no answer", "", "ConnectionError: Empty reply from server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    both_ways([&] {
      for (bool streamed : {false, true}) {
        ScriptedServer server({{c.answer, true}});
        // A failure names the request it failed.
        const std::string named = c.expected.starts_with("ConnectionError") ? " (GET " + server.url() + ")" : "";
        EXPECT_EQ(outcome(server.url(), streamed), c.expected + named) << (streamed ? "streamed" : "whole");
      }
    });
  }
}

TEST(PlainAnswers, AConnectionIsKeptOnlyWhileItsAnswersSayItMayBe) {
  struct Case {
    const char* name;
    std::string first;
    int connections;  // for two requests
  };
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::vector<Case> cases = {
      {"kept", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1", 1},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n1", 2},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n1", 2},
      // An answer nobody asked for arrives while the connection is idle (a
      // server's 408 before it closes): the connection is not used again.
      {"something more after the answer",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    both_ways([&] {
      ScriptedServer server({{c.first}, {second}});
      auto bodies = aio::run_blocking([&]() -> aio::awaitable<std::string> {
        net::Client client;
        std::string out = (co_await client.get(server.url())).body;
        out += (co_await client.get(server.url())).body;
        co_return out;
      });
      // A new connection is answered from the start of the script.
      EXPECT_EQ(bodies, c.connections == 1 ? "1ok" : "11");
      EXPECT_EQ(server.connections(), c.connections);
    });
  }
}

TEST(PlainAnswers, ACancelledRequestEndsAtOnceAndItsConnectionIsNotUsedAgain) {
  both_ways([&] {
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}, true);
    auto [cancelled, next] = aio::run_blocking([&]() -> aio::awaitable<std::pair<bool, std::string>> {
      auto ex = co_await aio::current_executor();
      asio::cancellation_signal signal;
      asio::steady_timer timer(ex, std::chrono::milliseconds(50));
      timer.async_wait([&](boost::system::error_code) { signal.emit(asio::cancellation_type::terminal); });
      bool aborted = false;
      try {
        co_await asio::co_spawn(ex, net::Client().get(server.url()),
                                asio::bind_cancellation_slot(signal.slot(), aio::use_awaitable));
      } catch (const boost::system::system_error& e) {
        aborted = e.code() == asio::error::operation_aborted;
      }
      std::string body = (co_await net::Client().get(server.url())).body;
      co_return std::make_pair(aborted, body);
    });
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(next, "ok");
    EXPECT_EQ(server.connections(), 2);
  });
}
