#include "tarn_agents/platform/tarn_inference/detail/answer_output.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::tarn_inference {

LMOutput to_lm_output(const transport::Answer& answer) {
  LMOutput out;
  out.response = answer.text;
  out.finish_reason = answer.finish_reason;
  for (const auto& wire : answer.tool_calls)
    out.tool_calls.push_back(ToolCall{wire.id, wire.name, wire.args, wire.provider_data, wire.arguments_error});
  out.reasoning = answer.reasoning;
  if (answer.usage) out.token_usage = TokenUsage{answer.usage->input_tokens, answer.usage->output_tokens};
  return out;
}

aio::awaitable<LMOutput> collect_answer(aio::AsyncGenerator<transport::AnswerPiece> pieces,
                                        std::shared_ptr<tarn_core::EventEmitter> event_emitter) {
  while (auto piece = co_await pieces.next()) {
    if (piece->answer) co_return to_lm_output(*piece->answer);
    if (!piece->delta.empty()) event_emitter->emit(boost::json::value(piece->delta), tarn_core::EventType::RESPONSE);
  }
  throw common::ConnectionError("The answer stream ended without an answer");
}

}  // namespace tarn_agents::tarn_inference
