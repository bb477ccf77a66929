// The JSON-RPC request reader of the A2A server: any body gets an answer
// (one response or a stream of them) and every answer is valid JSON with
// "jsonrpc" "2.0". The handler behind it echoes what it was given back into
// its answers, so that what a request carries is written out too.

#include "fuzz_check.hpp"

#include "tarn_agents/platform/a2a/server_error.hpp"
#include "tarn_agents/platform/a2a/server_jsonrpc.hpp"
#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/aio/run.hpp"

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;

namespace {

class EchoHandler : public a2a::RequestHandler {
 public:
  aio::awaitable<a2a::Task> on_get_task(a2a::TaskQueryParams params) override {
    if (params.id.empty()) throw a2a::ServerError(a2a::task_not_found_error(params.id));
    co_return task_for(params.id, params.metadata);
  }
  aio::awaitable<a2a::Task> on_cancel_task(a2a::TaskIdParams params) override {
    throw a2a::ServerError(a2a::task_not_cancelable_error(params.id, a2a::TaskState::completed));
    co_return a2a::Task{};
  }
  aio::awaitable<a2a::SendMessageResult> on_message_send(a2a::MessageSendParams params,
                                                         std::shared_ptr<aio::Context>) override {
    a2a::Task task = task_for(params.message.task_id.value_or("t"), params.metadata);
    task.history.emplace().push_back(std::move(params.message));
    co_return task;
  }
  aio::AsyncGenerator<a2a::Event> on_message_send_stream(a2a::MessageSendParams params, std::shared_ptr<aio::Context>) override {
    return aio::AsyncGenerator<a2a::Event>(
        [params = std::move(params)](aio::Yield<a2a::Event> yield) -> aio::awaitable<void> {
          a2a::Message echoed = params.message;
          echoed.role = a2a::Role::agent;
          a2a::Event event(std::move(echoed));  // named: no temporaries in a co_await expression
          co_await yield(std::move(event));
          throw a2a::ServerError(a2a::internal_error("the stream ends in a failure"));
        });
  }
  aio::AsyncGenerator<a2a::Event> on_resubscribe_to_task(a2a::TaskIdParams params) override {
    return aio::AsyncGenerator<a2a::Event>(
        [params = std::move(params)](aio::Yield<a2a::Event> yield) -> aio::awaitable<void> {
          a2a::Event event(task_for(params.id, params.metadata));
          co_await yield(std::move(event));
        });
  }

 private:
  static a2a::Task task_for(std::string id, std::optional<boost::json::object> metadata) {
    a2a::Task task;
    task.id = std::move(id);
    task.context_id = "c";
    task.status.state = a2a::TaskState::working;
    task.metadata = std::move(metadata);
    return task;
  }
};

const a2a::JsonRpcDispatcher& dispatcher() {
  static const a2a::JsonRpcDispatcher instance = [] {
    a2a::AgentCard card;
    card.name = "fuzz";
    card.url = "/";
    card.capabilities.streaming = true;
    return a2a::JsonRpcDispatcher(card, std::make_shared<EchoHandler>());
  }();
  return instance;
}

void check_response(const boost::json::object& response) {
  const std::string text = fuzz::written(response);
  const auto* version = response.if_contains("jsonrpc");
  if (!version || *version != "2.0") fuzz::broken("a response without \"jsonrpc\": \"2.0\"", text);
  if (response.contains("result") == response.contains("error"))
    fuzz::broken("a response needs exactly one of result and error", text);
}

// Responses are written as text straight from their results and events: the
// text must read back as a JSON-RPC response.
void check_response_text(const std::string& text) {
  boost::system::error_code ec;
  boost::json::value read = tarn_agents::common::parse_json(text, ec);
  if (ec || !read.is_object()) fuzz::broken("a response written as no JSON object", text);
  check_response(read.get_object());
}

void check_stream_response(const a2a::JsonRpcDispatcher::StreamResponse& response) {
  std::string text;
  response.append_text(text);
  check_response_text(text);
}

aio::awaitable<void> answer(std::string body) {
  a2a::JsonRpcDispatcher::Reply reply = co_await dispatcher().handle(body);
  if (reply.response.has_value() == reply.stream.has_value()) fuzz::broken("a reply needs a response or a stream");
  if (reply.response) check_response_text(*reply.response);
  if (reply.stream)
    while (auto response = co_await reply.stream->next()) check_stream_response(*response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  aio::run_blocking([&] { return answer(body); });
  return 0;
}
