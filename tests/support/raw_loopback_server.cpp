#include "support/raw_loopback_server.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace tarn_agents::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

RawLoopbackServer::RawLoopbackServer(Connection serve_connection, Serving serving)
    : serve_connection_(std::move(serve_connection)),
      serving_(serving),
      acceptor_(context_, {asio::ip::address_v4::loopback(), 0}) {
  thread_ = std::thread([this] { serve(); });
}

RawLoopbackServer::~RawLoopbackServer() {
  stopping_ = true;
  boost::system::error_code ec;
  tcp::socket wake(context_);
  wake.connect(acceptor_.local_endpoint(), ec);  // ends the wait in accept
  thread_.join();
  {
    std::lock_guard lock(mutex_);
    for (int socket : open_) ::shutdown(socket, SHUT_RDWR);
  }
  for (auto& thread : connection_threads_) thread.join();
}

std::string RawLoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void RawLoopbackServer::serve() {
  while (!stopping_) {
    tcp::socket socket(context_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec || stopping_) return;
    if (serving_ == Serving::concurrently) {
      std::lock_guard lock(mutex_);
      open_.insert(socket.native_handle());
      connection_threads_.emplace_back(
          [this, number = ++connections_, s = std::move(socket)]() mutable { serve_on_its_own_thread(std::move(s), number); });
    } else {
      serve_connection_(socket, ++connections_);
    }
  }
}

void RawLoopbackServer::serve_on_its_own_thread(tcp::socket socket, int number) {
  serve_connection_(socket, number);
  // Out of the set before it is closed, so that no number is shut down
  // once it may belong to another socket.
  std::lock_guard lock(mutex_);
  open_.erase(socket.native_handle());
  boost::system::error_code ec;
  socket.close(ec);
}

bool read_request(tcp::socket& socket, std::string& buffer, std::string& head, std::string& body) {
  boost::system::error_code ec;
  const std::size_t head_end = asio::read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", ec);
  if (ec) return false;
  head = buffer.substr(0, head_end);
  buffer.erase(0, head_end);
  std::size_t length = 0;
  if (auto at = head.find("\r\nContent-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 18));
  if (buffer.size() < length)
    asio::read(socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(length - buffer.size()), ec);
  if (ec) return false;
  body = buffer.substr(0, length);
  buffer.erase(0, length);
  return true;
}

boost::system::error_code write_bytes(boost::asio::ip::tcp::socket& socket, std::string_view bytes, bool trickled) {
  boost::system::error_code ec;
  if (!trickled) {
    boost::asio::write(socket, boost::asio::buffer(bytes), ec);
    return ec;
  }
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
  for (std::size_t at = 0; at < bytes.size() && !ec; ++at) {
    boost::asio::write(socket, boost::asio::buffer(bytes.data() + at, 1), ec);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return ec;
}

}  // namespace tarn_agents::testing
