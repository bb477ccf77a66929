#pragma once
// What every provider client answers, as the invoker's output: the same
// record whichever provider answered.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/tarn_core/event_emitter.hpp"
#include "tarn_agents/platform/tarn_inference/lm_output.hpp"
#include "tarn_agents/platform/tarn_inference/transport/answer.hpp"

#include <memory>

namespace tarn_agents::tarn_inference {

LMOutput to_lm_output(const transport::Answer& answer);

// Reads a streamed answer to its end, emitting each text piece as a
// RESPONSE event; on a failure the stream is dropped, which ends its transfer.
aio::awaitable<LMOutput> collect_answer(aio::AsyncGenerator<transport::AnswerPiece> pieces,
                                        std::shared_ptr<tarn_core::EventEmitter> event_emitter);

}  // namespace tarn_agents::tarn_inference
