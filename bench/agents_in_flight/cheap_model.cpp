#include "cheap_model.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view CALL_ID_MARK = "@CALL_ID@";

std::string answer_text(json::object message, std::string_view finish_reason) {
  return json::serialize(json::object{
      {"id", "chatcmpl-bench"},
      {"object", "chat.completion"},
      {"created", 0},
      {"model", "bench"},
      {"choices", json::array{json::object{{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish_reason}}}},
      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}});
}

struct Answers {
  // The tool call's answer, cut where its call id goes.
  std::string call_head;
  std::string call_tail;
  std::string done;
  std::atomic<unsigned long> next_call{1};
};

void make_answers(Answers& answers) {
  json::object call{{"id", CALL_ID_MARK},
                    {"type", "function"},
                    {"function", {{"name", "lookup"}, {"arguments", R"({"key":"k"})"}}}};
  const std::string with_call = answer_text(
      {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array{std::move(call)}}}, "tool_calls");
  const auto mark = with_call.find(CALL_ID_MARK);
  answers.call_head = with_call.substr(0, mark);
  answers.call_tail = with_call.substr(mark + CALL_ID_MARK.size());
  answers.done = answer_text({{"role", "assistant"}, {"content", "Done."}}, "stop");
}

bool has_tool_result(const std::string& body) {
  return body.find(R"("role":"tool")") != std::string::npos || body.find(R"("role": "tool")") != std::string::npos;
}

std::string head_for(std::string_view status, std::string_view content_type, std::size_t length, bool keep_alive) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(content_type) +
         "\r\nContent-Length: " + std::to_string(length) + (keep_alive ? "" : "\r\nConnection: close") + "\r\n\r\n";
}

}  // namespace

struct CheapModel::State {
  std::chrono::milliseconds delay;
  int threads;
  Answers answers;
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> runners;

  asio::awaitable<void> serve(tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    boost::beast::flat_buffer buffer;
    asio::steady_timer timer(socket.get_executor());
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, tuple_awaitable);
      if (ec) co_return;
      const auto& request = parser.get();
      const bool keep_alive = request.keep_alive();
      std::string body;
      std::string head;
      if (request.method() != http::verb::post || request.target() != "/v1/chat/completions") {
        body = "Not Found";
        head = head_for("404 Not Found", "text/plain; charset=utf-8", body.size(), keep_alive);
      } else {
        const bool final_turn = has_tool_result(request.body());
        timer.expires_after(delay);
        co_await timer.async_wait(tuple_awaitable);
        body = final_turn ? answers.done
                          : answers.call_head + "call_" + std::to_string(answers.next_call++) + answers.call_tail;
        head = head_for("200 OK", "application/json", body.size(), keep_alive);
      }
      const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body)};
      auto [wec, wn] = co_await asio::async_write(socket, parts, tuple_awaitable);
      if (wec || !keep_alive) co_return;
    }
  }

  asio::awaitable<void> accept(tcp::acceptor& acceptor) {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (!ec) asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
    }
  }
};

CheapModel::CheapModel(std::chrono::milliseconds delay, int threads) : state_(std::make_unique<State>()) {
  state_->delay = delay;
  state_->threads = threads;
  make_answers(state_->answers);
}

CheapModel::~CheapModel() { stop(); }

int CheapModel::start() {
  auto& s = *state_;
  int port = 0;
  for (int i = 0; i < s.threads; ++i) {
    auto& loop = *s.loops.emplace_back(std::make_unique<asio::io_context>(1));
    auto& acceptor = *s.acceptors.emplace_back(std::make_unique<tcp::acceptor>(loop));
    acceptor.open(tcp::v4());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    // Every loop listens on the one port; the kernel shares the connections out.
    const int on = 1;
    ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    acceptor.bind({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    acceptor.listen(asio::socket_base::max_listen_connections);
    port = acceptor.local_endpoint().port();
    asio::co_spawn(loop, s.accept(acceptor), asio::detached);
  }
  for (auto& loop : s.loops) s.runners.emplace_back([&loop] { loop->run(); });
  return port;
}

void CheapModel::stop() {
  auto& s = *state_;
  for (auto& loop : s.loops) loop->stop();
  for (auto& runner : s.runners) runner.join();
  s.runners.clear();
  s.acceptors.clear();
  s.loops.clear();
}

}  // namespace bench
