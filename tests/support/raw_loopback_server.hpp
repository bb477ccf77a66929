#pragma once
// A blocking loopback server on a thread of its own, for tests that write
// and read the bytes of an HTTP exchange themselves: each connection it
// accepts is handed, with its number (from 1), to the test's function, one
// at a time, until the server is destroyed.
//
//   RawLoopbackServer server([](tcp::socket& socket, int) { ... });
//   client.get(server.url("/a"));
//
// Declare it after what the function reads: it starts accepting when it is
// made and stops (joining its thread) when it is destroyed.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tarn_agents::testing {

class RawLoopbackServer {
 public:
  using Connection = std::function<void(boost::asio::ip::tcp::socket& socket, int number)>;

  explicit RawLoopbackServer(Connection serve_connection);
  ~RawLoopbackServer();
  RawLoopbackServer(const RawLoopbackServer&) = delete;
  RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

  int port() const { return acceptor_.local_endpoint().port(); }
  // "http://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;
  int connections() const { return connections_.load(); }

 private:
  void serve();

  Connection serve_connection_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// One request read from `socket`: its head (request line and header fields,
// through the blank line) and the body its Content-Length gives. `buffer`
// holds what was read past it. False when the connection ends first.
bool read_request(boost::asio::ip::tcp::socket& socket, std::string& buffer, std::string& head, std::string& body);

}  // namespace tarn_agents::testing
