#include "stamping_model.hpp"

#include <boost/json.hpp>

#include <string>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace bench {

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

std::string stamp() {
  return "t=" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   Clock::now().time_since_epoch()).count());
}

std::string chunk(json::object delta, json::value finish_reason) {
  return json::serialize(json::object{
      {"id", "chatcmpl-bench"},
      {"object", "chat.completion.chunk"},
      {"created", 0},
      {"model", "bench"},
      {"choices", json::array{json::object{{"index", 0}, {"delta", std::move(delta)},
                                           {"finish_reason", std::move(finish_reason)}}}}});
}

}  // namespace

void mount_stamping_model(net::Server& server) {
  server.route("POST", "/v1/chat/completions", [](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
    json::value body = json::parse(ex.request().body);
    const json::value* stream = body.as_object().if_contains("stream");
    if (!stream || !stream->is_bool() || !stream->get_bool()) {
      json::object answer{
          {"id", "chatcmpl-bench"},
          {"object", "chat.completion"},
          {"created", 0},
          {"model", "bench"},
          {"choices", json::array{json::object{{"index", 0},
                                               {"message", {{"role", "assistant"}, {"content", stamp()}}},
                                               {"finish_reason", "stop"}}}},
          {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}};
      co_return net::ServerResponse::json(answer);
    }
    // Named first: g++ 12 refuses braced lists inside a co_await expression.
    const std::string opening = chunk({{"role", "assistant"}, {"content", ""}}, nullptr);
    const std::string finish = chunk({}, "stop");
    co_await ex.start_sse();
    co_await ex.send_data(opening);
    const std::string text = chunk({{"content", stamp()}}, nullptr);
    co_await ex.send_data(text);
    co_await ex.send_data(finish);
    co_await ex.send_data("[DONE]");
    co_return net::ServerResponse{};
  });
}

std::optional<Clock::time_point> stamp_in(std::string_view text) {
  auto at = text.find("t=");
  if (at == std::string_view::npos) return std::nullopt;
  long long ns = 0;
  bool digits = false;
  for (auto i = at + 2; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    ns = ns * 10 + (text[i] - '0');
    digits = true;
  }
  if (!digits) return std::nullopt;
  return Clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace bench
