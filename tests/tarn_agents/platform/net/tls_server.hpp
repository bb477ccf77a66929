#pragma once
// A tiny HTTPS server on an ephemeral loopback port, for the client's TLS
// tests: it presents a self-signed certificate made when it starts (for the
// address 127.0.0.1, so only the issuer is untrusted), and answers the
// first request of each connection with one fixed response, then closes it;
// or, when it keeps connections, answers each request on them the same,
// writing with `Keeping::with_stale_answers` another answer nobody asked
// for 50 ms after each.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <string>
#include <thread>

namespace tarn_agents::testing {

class TlsServer {
 public:
  enum class Keeping { no, yes, with_stale_answers };

  explicit TlsServer(std::string body, Keeping keeping = Keeping::no);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // Requests received so far (a client that refused the certificate sends none).
  int requests() const noexcept { return received_.load(); }
  int connections() const noexcept { return accepted_.load(); }
  // Connections whose handshake resumed an earlier TLS session.
  int resumed() const noexcept { return resumed_.load(); }

 private:
  // Declared before the io_context: the connections' coroutines, destroyed
  // with it, still hold what these give them.
  boost::asio::ssl::context tls_;
  std::atomic<int> received_{0};
  std::atomic<int> accepted_{0};
  std::atomic<int> resumed_{0};
  boost::asio::io_context io_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tarn_agents::testing
