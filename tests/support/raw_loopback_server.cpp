#include "support/raw_loopback_server.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>

namespace tarn_agents::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

RawLoopbackServer::RawLoopbackServer(Connection serve_connection)
    : serve_connection_(std::move(serve_connection)), acceptor_(context_, {asio::ip::address_v4::loopback(), 0}) {
  thread_ = std::thread([this] { serve(); });
}

RawLoopbackServer::~RawLoopbackServer() {
  stopping_ = true;
  boost::system::error_code ec;
  tcp::socket wake(context_);
  wake.connect(acceptor_.local_endpoint(), ec);  // ends the wait in accept
  thread_.join();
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
    serve_connection_(socket, ++connections_);
  }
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

}  // namespace tarn_agents::testing
