// card_then_drop_server [--host HOST] [--port PORT]
//
// A broken A2A server for the failure scene of the example checks: it serves
// a valid agent card at both well-known paths, so that a client discovers
// it, and cuts every other request (the JSON-RPC POST) without answering, as
// a server that dies after discovery would. Runs until SIGINT or SIGTERM,
// then exits 0.

#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "examples/common/program.hpp"
#include "tarn_agents/a2a/server/serve.hpp"
#include "examples/common/server_command.hpp"

#include <boost/asio.hpp>
#include <boost/json/serialize.hpp>

#include <iostream>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace tarn_agents::examples;
using tarn_agents::make_agent_card;
using tarn_agents::StopSignals;
using tarn_agents::serve;

std::string card_response(const std::string& host, int port) {
  auto card = make_agent_card({"DroppingAgent", "An agent whose server cuts every message.", {}, {"failure"}},
                              host, port);
  const std::string body = boost::json::serialize(card.to_json());
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

asio::awaitable<void> answer(tcp::socket socket, const std::string& card) {
  std::string head;
  auto [error, read] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n",
                                                       asio::as_tuple(asio::use_awaitable));
  if (error) co_return;
  const bool card_request = head.starts_with("GET /.well-known/agent.json ") ||
                            head.starts_with("GET /.well-known/agent-card.json ");
  if (card_request) co_await asio::async_write(socket, asio::buffer(card), asio::as_tuple(asio::use_awaitable));
  // Anything else gets no answer: the connection is cut with the request unread.
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<void> accept_all(tcp::acceptor& acceptor, std::string card) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), answer(std::move(socket), card), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before the serving thread starts, so that only `wait` receives them.
  StopSignals stop_signals;
  auto parsed = parse_server_command(argc, argv, {.help = "Serves an agent card and cuts every message."});
  if (!parsed.options) return parsed.exit_code;
  return run_program([&] {
    const auto& [host, port] = *parsed.options;
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port)));
    const int bound = acceptor.local_endpoint().port();
    asio::co_spawn(io, accept_all(acceptor, card_response(host, bound)), asio::detached);
    std::thread serving([&] { io.run(); });
    std::cout << "listening on http://" << host << ":" << bound << std::endl;
    stop_signals.wait();
    io.stop();
    serving.join();
  });
}
