#include "tarn_agents/platform/tarn_inference/openai_lm_invoker.hpp"

#include "tarn_agents/platform/tarn_inference/transport/request_nodes.hpp"
#include "tarn_agents/platform/tarn_inference/detail/wire_messages.hpp"

namespace tarn_agents::tarn_inference {

namespace json = boost::json;

namespace {

openai::ClientSettings openai_settings_of(const tarn_core::RetryConfig& retry) {
  return openai::ClientSettings{retry.max_retries, retry.timeout};
}

}  // namespace

OpenAILMInvoker::OpenAILMInvoker(ModelId model_id, LMInvokerConfig config, openai::Endpoint endpoint)
    : BaseLMInvoker(std::move(model_id), std::move(config)),
      client_(std::move(endpoint), openai_settings_of(retry_config())) {}

json::object OpenAILMInvoker::request_body(const std::vector<Message>& messages,
                                           const std::vector<ToolDefinition>& tools) const {
  // The body lives until its text is written: its nodes come from one block.
  const json::storage_ptr nodes = transport::request_nodes();
  json::object body({{"model", model_name()}, {"messages", to_wire_messages(messages, nodes)}}, nodes);
  for (const auto& [key, value] : default_hyperparameters()) {
    // The request's own fields are not hyperparameters ("stream_options" is:
    // it replaces the client's request for usage when streaming).
    if (key == "model" || key == "messages" || key == "tools" || key == "stream") continue;
    body[key] = value;
  }
  if (!tools.empty()) body["tools"] = to_wire_tools(tools, nodes);
  return body;
}

// Not a coroutine: the request body is written and freed before the answer
// is awaited (a coroutine would keep the moved-from body, and with it the
// block its nodes were made in, until the answer). The whole answer and the
// streamed one are awaited in coroutines of their own, each small: one
// holding both paths' state would take over 1 kB, and glibc serves such a
// block only after sorting its freed small blocks (on every model call).
aio::awaitable<LMOutput> OpenAILMInvoker::invoke_model(std::vector<Message> messages,
                                                       const std::vector<ToolDefinition>& tools,
                                                       std::shared_ptr<tarn_core::EventEmitter> event_emitter) {
  auto body = request_body(messages, tools);
  // The messages are in the body now: freed while fresh in the cache,
  // rather than after the answer.
  std::vector<Message>().swap(messages);
  if (!event_emitter) return answer_whole(client_.create(std::move(body)));
  return answer_streamed(client_.stream(std::move(body)), std::move(event_emitter));
}

aio::awaitable<LMOutput> OpenAILMInvoker::answer_whole(aio::awaitable<openai::ChatCompletion> completion) {
  co_return to_lm_output(co_await std::move(completion));
}

aio::awaitable<LMOutput> OpenAILMInvoker::answer_streamed(aio::AsyncGenerator<openai::StreamPiece> pieces,
                                                          std::shared_ptr<tarn_core::EventEmitter> event_emitter) {
  while (auto piece = co_await pieces.next()) {
    if (piece->completion) co_return to_lm_output(*piece->completion);
    if (!piece->delta.empty()) event_emitter->emit(json::value(piece->delta), tarn_core::EventType::RESPONSE);
  }
  throw common::ConnectionError("The completion stream ended without an answer");
}

}  // namespace tarn_agents::tarn_inference
