#include "tarn_agents/platform/chat/base_chat_model.hpp"

#include "tarn_agents/platform/chat/chat_openai.hpp"
#include "tarn_agents/platform/chat/detail/message_chunks.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/ordo_core/model_call_span.hpp"

namespace tarn_agents::chat {

namespace {

// The provider's name of the model, for its spans; empty when unknown.
std::string model_name_of(const BaseChatModel& model) {
  if (const auto* openai = dynamic_cast<const ChatOpenAI*>(&model)) return openai->options().model;
  return {};
}

}  // namespace

std::shared_ptr<BaseChatModel> BaseChatModel::bind_tools(const Tools&) const {
  throw common::NotImplementedError("This chat model does not support tool binding");
}

aio::awaitable<MessagePtr> BaseChatModel::ainvoke(Messages messages, RunConfig config) {
  // Keeps a shared model alive while the call runs.
  auto self = weak_from_this().lock();
  ordo_core::ModelCallSpan span(ordo_core::ModelCallKind::chat, model_name_of(*this), config.context);
  if (!config.callbacks) co_return co_await agenerate(std::move(messages), std::move(config));
  auto callbacks = config.callbacks;
  auto pieces = astream_pieces(std::move(messages), std::move(config));
  Messages chunks;
  while (auto piece = co_await pieces.next()) {
    if (!*piece) continue;
    callbacks->on_chat_model_stream(*piece);
    chunks.push_back(std::move(*piece));
  }
  co_return merge_chunks(chunks);
}

aio::AsyncGenerator<MessagePtr> BaseChatModel::astream(Messages messages, RunConfig config) {
  return astream_pieces(std::move(messages), std::move(config));
}

aio::AsyncGenerator<MessagePtr> BaseChatModel::astream_pieces(Messages messages, RunConfig config) {
  // The default: the whole answer as one chunk. The producer lambda is kept
  // by the generator, so its captures outlive the coroutine.
  return aio::AsyncGenerator<MessagePtr>(
      [model = this, self = weak_from_this().lock(), messages = std::move(messages),
       config = std::move(config)](aio::Yield<MessagePtr> yield) -> aio::awaitable<void> {
        auto message = co_await model->agenerate(messages, config);
        auto copy = copy_message(*message);
        copy->chunk = true;
        MessagePtr chunk = std::move(copy);
        co_await yield(std::move(chunk));
      });
}

}  // namespace tarn_agents::chat
