#include "tarn_agents/platform/ordo_core/tracer.hpp"

#include "tarn_agents/platform/ordo_core/detail/flush_all.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/published.hpp"

#include <atomic>
#include <random>

namespace tarn_agents::ordo_core {

namespace {

// The installed tracer, read without a lock; never destroyed, as threads
// may trace while the process exits.
common::Published<std::shared_ptr<Tracer>>& installed_tracer() {
  static common::NoDestructor<common::Published<std::shared_ptr<Tracer>>> tracer;
  return *tracer;
}

std::atomic<bool> enabled{false};


const char* op_of(SpanKind kind) { return kind == SpanKind::server ? "http.server" : "function"; }

}  // namespace

Tracer::Tracer(std::vector<std::shared_ptr<SpanProcessor>> processors, TracesSampler sampler)
    : processors_(std::move(processors)), sampler_(std::move(sampler)) {}

bool Tracer::sample(const std::string& name, SpanKind kind, const std::optional<SpanContext>& parent) const {
  if (!sampler_) return false;
  boost::json::object sampling_context{
      {"transaction_context", boost::json::object{{"name", name}, {"op", op_of(kind)}}}};
  sampling_context["parent_sampled"] = parent ? boost::json::value(parent->sampled) : boost::json::value(nullptr);
  double rate = 0;
  try {
    rate = sampler_(sampling_context);
  } catch (...) {
    return false;
  }
  if (!(rate > 0)) return false;
  if (rate >= 1) return true;
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0, 1)(engine) < rate;
}

SpanPtr Tracer::start_span(std::string name, SpanKind kind, const std::optional<SpanContext>& parent,
                           const std::string& parent_local_root) {
  SpanData data;
  data.kind = kind;
  data.context.span_id = new_span_id();
  const bool local_parent = parent && !parent->remote && !parent_local_root.empty();
  bool sampled;
  if (local_parent) {
    sampled = parent->sampled;
    data.local_root_span_id = parent_local_root;
  } else {
    sampled = sample(name, kind, parent);
    data.local_root_span_id = data.context.span_id;
  }
  data.context.trace_id = parent ? parent->trace_id : new_trace_id();
  data.context.sampled = sampled;
  data.parent_span_id = parent ? parent->span_id : std::string();
  data.name = std::move(name);
  data.start_ns = unix_nanos_now();
  return std::make_shared<Span>(shared_from_this(), std::move(data), sampled);
}

SpanPtr Tracer::start_child(std::string name, SpanKind kind, const SpanPtr& parent) {
  if (!parent) return start_span(std::move(name), kind, std::nullopt);
  return start_span(std::move(name), kind, parent->context(), parent->local_root_span_id());
}

void Tracer::on_end(SpanData span) {
  for (std::size_t i = 0; i < processors_.size(); ++i) {
    try {
      if (i + 1 < processors_.size())
        processors_[i]->on_end(span);
      else
        processors_[i]->on_end_taken(std::move(span));
    } catch (...) {
      // One processor's failure never reaches the traced code.
    }
  }
}

bool Tracer::force_flush(std::chrono::milliseconds timeout) {
  return flush_all(processors_, timeout);
}

void Tracer::cut_off(std::chrono::steady_clock::time_point at) {
  for (const auto& processor : processors_) processor->cut_off(at);
}

void Tracer::close(std::chrono::milliseconds timeout) { close_all(processors_, timeout); }

std::shared_ptr<Tracer> current_tracer() {
  if (!enabled.load(std::memory_order_relaxed)) return nullptr;
  const common::ReadSection reading;
  return installed_tracer().read(reading);
}

bool tracing_enabled() noexcept { return enabled.load(std::memory_order_relaxed); }

void install_tracer(std::shared_ptr<Tracer> tracer) {
  const bool installed = tracer != nullptr;
  // The one replaced is let go of (and its processors closed, if this was
  // its last owner) once no reader holds it, under no lock.
  installed_tracer().replace(std::move(tracer));
  enabled.store(installed);
}

// The thread's current span is its ambient value (aio/thread_ambient.hpp),
// so that work handed to another thread runs under it; only spans are put
// there.
SpanPtr current_span(const aio::Context* context) {
  if (context) {
    if (auto span = CURRENT_SPAN_CVAR.get(*context)) return span;
  }
  return std::const_pointer_cast<Span>(std::static_pointer_cast<const Span>(aio::thread_ambient()));
}

ThreadSpanScope::ThreadSpanScope(SpanPtr span) : scope_(std::move(span)) {}

}  // namespace tarn_agents::ordo_core
