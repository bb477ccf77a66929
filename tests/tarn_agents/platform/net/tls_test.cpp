#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tls_server.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
