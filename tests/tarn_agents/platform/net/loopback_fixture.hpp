#pragma once
// A server on an ephemeral loopback port with the routes the client tests
// use, and helpers to run client coroutines to completion.

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace tarn_agents::testing {

inline std::string big_text(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return text;
}

// Tells the test how a streaming handler ended.
struct StreamEnd {
  std::promise<bool> client_gone;  // true when the handler saw the client leave
  std::future<bool> future = client_gone.get_future();
};

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { server_.stop(); }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  template <class F>
  auto run(F&& make) {
    return aio::run_blocking(std::forward<F>(make));
  }

  net::Server server_{net::ServerOptions{.threads = 4}};
  int port_ = 0;
  std::shared_ptr<StreamEnd> stream_end_ = std::make_shared<StreamEnd>();
};

}  // namespace tarn_agents::testing
