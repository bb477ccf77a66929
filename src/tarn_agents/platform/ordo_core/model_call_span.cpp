#include "tarn_agents/platform/ordo_core/model_call_span.hpp"

#include "tarn_agents/platform/ordo_core/tracer.hpp"

#include <exception>
#include <string>

namespace tarn_agents::ordo_core {

namespace {

std::atomic<bool> tracing{false};

}  // namespace

void set_model_call_tracing(bool on) noexcept { tracing.store(on, std::memory_order_relaxed); }
bool model_call_tracing() noexcept { return tracing.load(std::memory_order_relaxed); }

void ModelCallSpan::start(ModelCallKind kind, std::string_view target, const aio::Context* context) {
  auto tracer = current_tracer();
  if (!tracer) return;
  const std::string operation = kind == ModelCallKind::chat ? "chat" : "execute_tool";
  std::string name = operation;
  if (!target.empty()) {
    name += ' ';
    name += target;
  }
  span_ = tracer->start_child(std::move(name), SpanKind::internal, current_span(context));
  span_->set_attribute("gen_ai.operation.name", boost::json::value(operation));
  if (!target.empty())
    span_->set_attribute(kind == ModelCallKind::chat ? "gen_ai.request.model" : "gen_ai.tool.name",
                         boost::json::value(target));
  uncaught_ = std::uncaught_exceptions();
}

ModelCallSpan::~ModelCallSpan() {
  if (!span_) return;
  if (std::uncaught_exceptions() > uncaught_) span_->set_status(SpanStatus::error, "exception");
  span_->end();
}

}  // namespace tarn_agents::ordo_core
