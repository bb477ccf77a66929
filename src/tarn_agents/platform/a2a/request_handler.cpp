#include "tarn_agents/platform/a2a/request_handler.hpp"

namespace tarn_agents::a2a {

aio::awaitable<SendMessageAnswer> RequestHandler::on_message_send_answer(MessageSendParams params,
                                                                        std::shared_ptr<aio::Context> call_context) {
  SendMessageResult result = co_await on_message_send(std::move(params), std::move(call_context));
  if (auto* task = std::get_if<Task>(&result)) co_return std::make_shared<const Task>(std::move(*task));
  co_return std::get<Message>(std::move(result));
}

}  // namespace tarn_agents::a2a
