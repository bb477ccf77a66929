#include "interop/node_peer.hpp"
#include "support/tls_server.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace {

using aio::awaitable;

net::Response get_with(std::string url, bool verify) {
  return aio::run_blocking([url, verify]() -> awaitable<net::Response> {
    net::ClientOptions options;
    options.verify = verify;
    net::Client client(options);
    co_return co_await client.get(url);
  });
}

// The server's certificate names 127.0.0.1 but no one vouches for it.
TEST(Tls, SelfSignedCertificateIsRefusedWhenVerifying) {
  tarn_agents::testing::TlsServer server("secure");
  try {
    get_with(server.url("/"), true);
    FAIL() << "no error raised";
  } catch (const common::ConnectionError& e) {
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
  EXPECT_EQ(server.requests(), 0);
}

TEST(Tls, SelfSignedCertificateIsAcceptedWithoutVerification) {
  tarn_agents::testing::TlsServer server("secure");
  auto response = get_with(server.url("/hello"), false);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "secure");
  EXPECT_EQ(response.url, server.url("/hello"));
  EXPECT_EQ(server.requests(), 1);
}

// A kept TLS connection carries the next request while nothing waits on
// it; one an answer nobody asked for arrived on while it was idle is not
// used again, so that answer is never read as the next request's.
TEST(Tls, AKeptConnectionIsUsedAgainOnlyWhileNothingWaitsOnIt) {
  using Keeping = tarn_agents::testing::TlsServer::Keeping;
  for (auto [keeping, connections] : {std::pair{Keeping::yes, 1}, std::pair{Keeping::with_stale_answers, 2}}) {
    SCOPED_TRACE(connections);
    tarn_agents::testing::TlsServer server("secure", keeping);
    auto bodies = aio::run_blocking([&]() -> awaitable<std::string> {
      net::ClientOptions options;
      options.verify = false;
      net::Client client(options);
      std::string out = (co_await client.get(server.url("/1"))).body;
      co_await aio::sleep(std::chrono::milliseconds(200));  // the stale answer comes 50 ms after the first
      out += "," + (co_await client.get(server.url("/2"))).body;
      co_return out;
    });
    EXPECT_EQ(bodies, "secure,secure");
    EXPECT_EQ(server.connections(), connections);
  }
}

// Each request has an easy handle of its own, yet a new connection to a
// server an earlier request of the loop reached resumes that TLS session
// instead of a full handshake: the loop shares its sessions.
TEST(Tls, ANewConnectionResumesTheSessionOfAnEarlierRequest) {
  tarn_agents::testing::TlsServer server("secure");  // closes each connection after its answer
  auto bodies = aio::run_blocking([&]() -> awaitable<std::string> {
    net::ClientOptions options;
    options.verify = false;
    net::Client client(options);
    std::string out = (co_await client.get(server.url("/1"))).body;
    out += "," + (co_await client.get(server.url("/2"))).body;
    out += "," + (co_await net::Client(options).get(server.url("/3"))).body;
    co_return out;
  });
  EXPECT_EQ(bodies, "secure,secure,secure");
  EXPECT_EQ(server.connections(), 3);
  EXPECT_EQ(server.resumed(), 2);
}

// What a request comes to: "status|body", or the failure's kind and text.
std::string outcome_of(const std::function<awaitable<net::Response>(net::Client&)>& call) {
  return aio::run_blocking([&]() -> awaitable<std::string> {
    net::ClientOptions options;
    options.verify = false;
    net::Client client(options);
    try {
      const net::Response response = co_await call(client);
      co_return std::to_string(response.status) + "|" + response.body;
    } catch (const common::Error& e) {
      co_return std::string(e.kind()) + ": " + e.what();
    }
  });
}

// Whether an answer is HTTP/2 is the transfer's to say (the protocol its
// TLS chose), never its status line's: on a connection whose TLS chose
// HTTP/1.1, a status line of HTTP/2 or later is refused as a version
// mismatch, whatever framing follows it (libcurl 7.88 hands the line over,
// later releases refuse it themselves), and the connection is not used
// again.
TEST(Tls, AStatusLineOfAnotherVersionThanTheConnectionsIsRefused) {
  using Raw = tarn_agents::testing::TlsServer::Raw;
  using Keeping = tarn_agents::testing::TlsServer::Keeping;
  const std::pair<const char*, std::string> answers[] = {
      {"HTTP/2", "HTTP/2 200 \r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"HTTP/2", "HTTP/2 200 \r\nContent-Length: 5\r\n\r\nhello"},
      {"HTTP/3", "HTTP/3 200 \r\nContent-Length: 5\r\n\r\nhello"},
  };
  for (const auto& [version, answer] : answers) {
    SCOPED_TRACE(answer);
    tarn_agents::testing::TlsServer server(Raw{answer}, Keeping::yes);
    const std::string refused = std::string("ConnectionError: invalid HTTP answer: the answer's HTTP version, ") +
                                version + ", is not the one its connection speaks (HTTP/1.1): a version mismatch";
    for (const std::string path : {"/1", "/2"}) {
      EXPECT_EQ(outcome_of([&](net::Client& client) { return client.get(server.url(path)); }),
                refused + " (GET " + server.url(path) + ")");
    }
    EXPECT_EQ(server.connections(), 2);
  }
}

// A real HTTP/2 server (node's) is read over HTTP/2, its connection
// carrying the next request too.
TEST(Tls, AnHttp2ServerIsReadOverHttp2) {
  tarn_agents::testing::SelfSignedFiles certificate;
  interop::NodePeer peer("h2_tls_peer.mjs", {certificate.key_path(), certificate.certificate_path()});
  const std::string base = "https://127.0.0.1:" + std::to_string(peer.port());
  EXPECT_EQ(outcome_of([&](net::Client& client) -> awaitable<net::Response> {
              const net::Response first = co_await client.get(base + "/a?x=1");
              net::Response second = co_await client.post(base + "/b", "hello");
              second.body = first.body + ", " + second.body;
              co_return second;
            }),
            "200|h2 GET /a?x=1 0, h2 POST /b 5");
}

}  // namespace
