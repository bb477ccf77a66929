#pragma once
// A blocking loopback server on a thread of its own, for tests that write
// and read the bytes of an HTTP exchange themselves: each connection it
// accepts is handed, with its number (from 1), to the test's function, one
// at a time, until the server is destroyed; the connection is closed when
// the function returns. With `Serving::concurrently` each connection gets a
// thread of its own, so that a client may hold several open at once; the
// function then leaves closing to the server (it returns), and those still
// open when the server is destroyed are shut down, which ends the
// function's reads with an error.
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
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarn_agents::testing {

class RawLoopbackServer {
 public:
  using Connection = std::function<void(boost::asio::ip::tcp::socket& socket, int number)>;
  enum class Serving { one_at_a_time, concurrently };

  explicit RawLoopbackServer(Connection serve_connection, Serving serving = Serving::one_at_a_time);
  ~RawLoopbackServer();
  RawLoopbackServer(const RawLoopbackServer&) = delete;
  RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

  int port() const { return acceptor_.local_endpoint().port(); }
  // "http://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;
  int connections() const { return connections_.load(); }

 private:
  void serve();
  void serve_on_its_own_thread(boost::asio::ip::tcp::socket socket, int number);

  Connection serve_connection_;
  Serving serving_;
  std::mutex mutex_;  // guards what follows
  std::set<int> open_;  // the sockets of connections being served concurrently
  std::vector<std::thread> connection_threads_;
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

// Writes `bytes` in one write, or `trickled` a byte at a time with a pause
// after each (Nagle off), so that a reader meets every cut; the error that
// stopped it, if any.
boost::system::error_code write_bytes(boost::asio::ip::tcp::socket& socket, std::string_view bytes, bool trickled);

}  // namespace tarn_agents::testing
