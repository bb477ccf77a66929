#include "loopback_fixture.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"

#include <boost/json.hpp>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace tarn_agents::testing {

namespace {

using net::Exchange;
using net::ServerResponse;
using aio::awaitable;

awaitable<ServerResponse> plain(Exchange&) { co_return ServerResponse::text("hello"); }

awaitable<ServerResponse> echo(Exchange& ex) {
  auto response = ServerResponse::text(ex.request().body, 200,
                                       ex.request().header("Content-Type").value_or("application/octet-stream"));
  co_return response;
}

awaitable<ServerResponse> headers(Exchange& ex) {
  boost::json::object seen;
  for (const auto& [name, value] : ex.request().headers) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    seen[lower] = value;
  }
  seen["method"] = ex.request().method;
  seen["body"] = ex.request().body;
  co_return ServerResponse::json(seen);
}

awaitable<ServerResponse> chunked(Exchange& ex) {
  net::Headers headers{{"Content-Type", "text/plain"}};
  co_await ex.start_stream(200, headers);
  const std::vector<std::string> parts{"one ", "two ", "three"};
  for (const auto& part : parts) co_await ex.write(part);
  co_return ServerResponse{};
}

awaitable<ServerResponse> sse(Exchange& ex) {
  co_await ex.start_sse();
  co_await ex.send_event({"update", "first", "1"});
  co_await ex.send_data("line one\nline two");
  // Hand-written frames: CRLF endings, a comment, fields split over writes.
  co_await ex.write(": keep-alive\r\n\r\nev");
  co_await ex.write("ent: done\r\nda");
  co_await ex.write("ta: {\"final\": true}\r\nid: 9\r\n\r\n");
  co_return ServerResponse{};
}

awaitable<ServerResponse> ndjson(Exchange& ex) {
  net::Headers headers{{"Content-Type", "application/x-ndjson"}};
  co_await ex.start_stream(200, headers);
  co_await ex.write("{\"n\": 1}\n{\"n\"");
  co_await ex.write(": 2}\r\n\r\n{\"n\": 3}");
  co_return ServerResponse{};
}

awaitable<ServerResponse> big(Exchange& ex) {
  std::size_t size = std::stoul(ex.request().query.empty() ? "1000000" : ex.request().query);
  co_return ServerResponse::text(big_text(size));
}

awaitable<ServerResponse> slow(Exchange&) {
  co_await aio::sleep(std::chrono::milliseconds(600));
  co_return ServerResponse::text("late");
}

awaitable<ServerResponse> broken_stream(Exchange& ex) {
  net::Headers headers{{"Content-Type", "text/plain"}};
  co_await ex.start_stream(200, headers);
  co_await ex.write("partial ");
  co_await ex.write("data");
  throw std::runtime_error("the handler failed mid-stream");
}

awaitable<ServerResponse> failing(Exchange&) {
  throw std::runtime_error("boom");
  co_return ServerResponse{};
}

awaitable<ServerResponse> redirect(Exchange& ex) {
  // /redirect?<status>&<location>
  const auto& query = ex.request().query;
  auto amp = query.find('&');
  ServerResponse response;
  response.status = std::stoi(query.substr(0, amp));
  response.headers.set("Location", query.substr(amp + 1));
  co_return response;
}

// Sends an event every few milliseconds until the client leaves.
awaitable<ServerResponse> endless(Exchange& ex, std::shared_ptr<StreamEnd> end) {
  bool gone = false;
  try {
    co_await ex.start_sse();
    for (int i = 0;; ++i) {
      co_await ex.send_data(std::to_string(i));
      co_await aio::sleep(std::chrono::milliseconds(5));
    }
  } catch (const net::ClientGone&) {
    gone = true;
  } catch (...) {
    gone = aio::is_cancellation(std::current_exception()) && ex.client_gone();
  }
  end->client_gone.set_value(gone);
  co_return ServerResponse{};
}

// Calls another route of the same server from inside a handler: the client
// then runs on the connection's strand of a multi-threaded server.
awaitable<ServerResponse> relay(Exchange&, std::string target) {
  net::Client client;
  auto response = co_await client.get(target);
  co_return ServerResponse::text("relayed " + response.body);
}

}  // namespace

void Loopback::SetUp() {
  server_.route("GET", "/plain", plain);
  server_.route("POST", "/echo", echo);
  server_.route("*", "/headers", headers);
  server_.route("GET", "/chunked", chunked);
  server_.route("GET", "/sse", sse);
  server_.route("GET", "/ndjson", ndjson);
  server_.route("GET", "/big", big);
  server_.route("GET", "/slow", slow);
  server_.route("GET", "/broken", broken_stream);
  server_.route("GET", "/fail", failing);
  server_.route("*", "/redirect", redirect);
  auto end = stream_end_;
  server_.route("GET", "/endless", [end](Exchange& ex) { return endless(ex, end); });
  server_.route("GET", "/prefix/*", plain);
  server_.route("GET", "http://proxied.invalid/*", headers);  // requests sent to us as a proxy
  auto port = std::make_shared<int>(0);
  server_.route("GET", "/relay", [port](Exchange& ex) {
    return relay(ex, "http://127.0.0.1:" + std::to_string(*port) + "/plain");
  });
  port_ = server_.start();
  *port = port_;
}

}  // namespace tarn_agents::testing
