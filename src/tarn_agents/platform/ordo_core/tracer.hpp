#pragma once
// The tracer: starts spans, decides sampling at the root of each local trace,
// and hands finished spans to its processors (exporters). One tracer is
// installed for the process at a time; with none installed nothing is traced.
//
// The current span travels the way the rest of the library carries context:
// in an aio::Context (CURRENT_SPAN_CVAR) for coroutines and the work they
// start, and per thread for synchronous calls (ThreadSpanScope), following
// work the thread hands to another.

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/aio/thread_ambient.hpp"
#include "tarn_agents/platform/ordo_core/span.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::ordo_core {

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  // Called on the thread that ended the span; must not block.
  virtual void on_end(const SpanData& span) = 0;
  // The same with the span handed over, so that a processor which keeps it
  // need not copy it: the tracer's last processor gets the span this way.
  virtual void on_end_taken(SpanData&& span) { on_end(span); }
  // Delivers what is pending, within the limit; true when all was delivered.
  virtual bool force_flush(std::chrono::milliseconds timeout) = 0;
  // No delivery goes on past `at`: one in progress then fails, and what is
  // still pending is dropped (the processor is being shut down).
  virtual void cut_off(std::chrono::steady_clock::time_point at) { (void)at; }
  // Delivers what is pending within the limit, then stops for good: what is
  // left is dropped, later spans too, and no thread of the processor runs
  // any more. A close after a close returns at once, so that whoever lets go
  // of the processor last waits for nothing.
  virtual void close(std::chrono::milliseconds timeout) { force_flush(timeout); }
};

// The rate (0 to 1) at which new local traces are sampled, given the
// sampling context {"transaction_context": {"name", "op"}, "parent_sampled"}.
using TracesSampler = std::function<double(const boost::json::object& sampling_context)>;

class Tracer : public std::enable_shared_from_this<Tracer> {
 public:
  Tracer(std::vector<std::shared_ptr<SpanProcessor>> processors, TracesSampler sampler);

  // A new span under `parent` (a new trace when none). A span whose parent
  // is remote or absent is a local root: the sampler decides for it (a
  // failing or missing sampler samples nothing); other spans follow their
  // parent.
  SpanPtr start_span(std::string name, SpanKind kind, const std::optional<SpanContext>& parent,
                     const std::string& parent_local_root = {});
  // Starts a span under `parent` when there is one, else a new local root.
  SpanPtr start_child(std::string name, SpanKind kind, const SpanPtr& parent);

  void on_end(SpanData span);
  bool force_flush(std::chrono::milliseconds timeout);
  void cut_off(std::chrono::steady_clock::time_point at);
  // Closes every processor within the one limit (SpanProcessor::close).
  void close(std::chrono::milliseconds timeout);

 private:
  bool sample(const std::string& name, SpanKind kind, const std::optional<SpanContext>& parent) const;

  std::vector<std::shared_ptr<SpanProcessor>> processors_;
  TracesSampler sampler_;
};

// The installed tracer, or null. tracing_enabled() is one relaxed load, for
// hot paths to test before doing anything else.
std::shared_ptr<Tracer> current_tracer();
bool tracing_enabled() noexcept;
void install_tracer(std::shared_ptr<Tracer> tracer);

// The span current in a context. Never destroyed: coroutines on any thread
// use it while the process exits too.
inline const aio::ContextVar<SpanPtr>& CURRENT_SPAN_CVAR = *new aio::ContextVar<SpanPtr>("ordo_core.current_span");

// The span of `context` when it has one, else the calling thread's.
SpanPtr current_span(const aio::Context* context = nullptr);

// Makes a span the calling thread's current span for a synchronous scope;
// work the scope hands to another thread (aio::offload,
// aio::run_blocking_anywhere) runs under it too.
class ThreadSpanScope {
 public:
  explicit ThreadSpanScope(SpanPtr span);
  ThreadSpanScope(const ThreadSpanScope&) = delete;
  ThreadSpanScope& operator=(const ThreadSpanScope&) = delete;

 private:
  aio::AmbientScope scope_;
};

}  // namespace tarn_agents::ordo_core
