#include "cheap_model.hpp"

#include "tarn_agents/platform/aio/sleep.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace bench {

namespace {

namespace json = boost::json;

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

std::shared_ptr<Answers> make_answers() {
  auto answers = std::make_shared<Answers>();
  json::object call{{"id", CALL_ID_MARK},
                    {"type", "function"},
                    {"function", {{"name", "lookup"}, {"arguments", R"({"key":"k"})"}}}};
  const std::string with_call = answer_text(
      {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array{std::move(call)}}}, "tool_calls");
  const auto mark = with_call.find(CALL_ID_MARK);
  answers->call_head = with_call.substr(0, mark);
  answers->call_tail = with_call.substr(mark + CALL_ID_MARK.size());
  answers->done = answer_text({{"role", "assistant"}, {"content", "Done."}}, "stop");
  return answers;
}

bool has_tool_result(const std::string& body) {
  return body.find(R"("role":"tool")") != std::string::npos || body.find(R"("role": "tool")") != std::string::npos;
}

}  // namespace

void mount_cheap_model(net::Server& server, std::chrono::milliseconds delay) {
  server.route("POST", "/v1/chat/completions",
               [answers = make_answers(), delay](net::Exchange& ex) -> aio::awaitable<net::ServerResponse> {
                 const bool final_turn = has_tool_result(ex.request().body);
                 co_await aio::sleep(delay);
                 std::string body = final_turn ? answers->done
                                               : answers->call_head + "call_" + std::to_string(answers->next_call++) +
                                                     answers->call_tail;
                 co_return net::ServerResponse::text(std::move(body), 200, "application/json");
               });
}

}  // namespace bench
