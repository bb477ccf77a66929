#include "tarn_agents/platform/aio/run.hpp"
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

}  // namespace
