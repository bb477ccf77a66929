#pragma once
// Processors that keep the spans they are given (to send them later) take
// them shared: a fan-out in front of them turns each ended span into one
// shared copy and hands it to every one of them, so keeping a span costs
// neither of them a copy.
//
//   auto fan_out = std::make_shared<SpanFanOut>(std::vector<std::shared_ptr<SharedSpanProcessor>>{sentry, otlp});
//   Tracer tracer({fan_out}, sampler);

#include "tarn_agents/platform/ordo_core/tracer.hpp"

#include <chrono>
#include <memory>
#include <vector>

namespace tarn_agents::ordo_core {

// A finished span as the processors keep it: one copy, shared, never changed.
using FinishedSpan = std::shared_ptr<const SpanData>;

class SharedSpanProcessor : public SpanProcessor {
 public:
  // Called on the thread that ended the span; must not block.
  virtual void on_end_shared(const FinishedSpan& span) = 0;

  // Used alone (not behind a fan-out), a processor shares what it is given.
  void on_end(const SpanData& span) override;
  void on_end_taken(SpanData&& span) override;
};

class SpanFanOut : public SpanProcessor {
 public:
  explicit SpanFanOut(std::vector<std::shared_ptr<SharedSpanProcessor>> processors);

  void on_end(const SpanData& span) override;
  void on_end_taken(SpanData&& span) override;
  // Flushes each processor in turn within the one limit.
  bool force_flush(std::chrono::milliseconds timeout) override;
  void cut_off(std::chrono::steady_clock::time_point at) override;
  // Closes each processor in turn within the one limit.
  void close(std::chrono::milliseconds timeout) override;

 private:
  void hand_out(const FinishedSpan& span);

  std::vector<std::shared_ptr<SharedSpanProcessor>> processors_;
};

}  // namespace tarn_agents::ordo_core
