#include "tarn_agents/platform/ordo_core/shared_span_processor.hpp"

#include "tarn_agents/platform/ordo_core/detail/flush_all.hpp"

namespace tarn_agents::ordo_core {

void SharedSpanProcessor::on_end(const SpanData& span) { on_end_shared(std::make_shared<const SpanData>(span)); }

void SharedSpanProcessor::on_end_taken(SpanData&& span) {
  on_end_shared(std::make_shared<const SpanData>(std::move(span)));
}

SpanFanOut::SpanFanOut(std::vector<std::shared_ptr<SharedSpanProcessor>> processors)
    : processors_(std::move(processors)) {}

void SpanFanOut::on_end(const SpanData& span) { hand_out(std::make_shared<const SpanData>(span)); }

void SpanFanOut::on_end_taken(SpanData&& span) { hand_out(std::make_shared<const SpanData>(std::move(span))); }

void SpanFanOut::hand_out(const FinishedSpan& span) {
  for (const auto& processor : processors_) {
    try {
      processor->on_end_shared(span);
    } catch (...) {
      // One processor's failure never reaches the others or the traced code.
    }
  }
}

bool SpanFanOut::force_flush(std::chrono::milliseconds timeout) {
  return flush_all(processors_, timeout);
}

void SpanFanOut::cut_off(std::chrono::steady_clock::time_point at) {
  for (const auto& processor : processors_) processor->cut_off(at);
}

void SpanFanOut::close(std::chrono::milliseconds timeout) { close_all(processors_, timeout); }

}  // namespace tarn_agents::ordo_core
