#pragma once
// A tiny HTTPS server on an ephemeral loopback port, for the clients' TLS
// tests: it presents a self-signed certificate made when it starts (for the
// address 127.0.0.1, so only the issuer is untrusted), chooses HTTP/1.1
// where the client offers protocols (ALPN), and answers the first request
// of each connection with one fixed response (or bytes of the test's, as
// they are), then closes it; or, when it keeps connections, answers each
// request on them the same, writing with `Keeping::with_stale_answers`
// another answer nobody asked for 50 ms after each.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <string>
#include <thread>

namespace tarn_agents::testing {

class TlsServer {
 public:
  enum class Keeping { no, yes, with_stale_answers };
  // An answer written as it is, whatever its head says.
  struct Raw {
    std::string bytes;
  };

  explicit TlsServer(std::string body, Keeping keeping = Keeping::no);
  explicit TlsServer(Raw answer, Keeping keeping = Keeping::no);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const noexcept { return port_; }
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

// The key and certificate a TlsServer would present, in PEM files of a
// directory of their own (removed with this), for a server in another
// process.
class SelfSignedFiles {
 public:
  SelfSignedFiles();
  ~SelfSignedFiles();
  SelfSignedFiles(const SelfSignedFiles&) = delete;
  SelfSignedFiles& operator=(const SelfSignedFiles&) = delete;

  std::string key_path() const { return directory_ + "/key.pem"; }
  std::string certificate_path() const { return directory_ + "/certificate.pem"; }

 private:
  std::string directory_;
};

}  // namespace tarn_agents::testing
