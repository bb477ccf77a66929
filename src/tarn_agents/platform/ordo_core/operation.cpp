#include "tarn_agents/platform/ordo_core/operation.hpp"

#include "tarn_agents/platform/ordo_core/tracer.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <exception>

namespace tarn_agents::ordo_core {

ClassMembers derive_members(ClassMembers inherited, const ClassMembers& own) {
  for (const auto& member : own) {
    bool replaced = false;
    for (auto& base : inherited) {
      if (base.name == member.name) {
        base = member;
        replaced = true;
      }
    }
    if (!replaced) inherited.push_back(member);
  }
  return inherited;
}

void TracedCall::start(const Operation& operation) {
  auto tracer = current_tracer();
  if (!tracer) return;
  span_ = tracer->start_child(operation.qualname(), SpanKind::internal, current_span());
  scope_.emplace(span_);
  uncaught_ = std::uncaught_exceptions();
}

TracedCall::~TracedCall() {
  if (!span_) return;
  scope_.reset();
  if (std::uncaught_exceptions() > uncaught_) span_->set_status(SpanStatus::error, "exception");
  span_->end();
}

void TracedCoroutine::start(const Operation& operation, const aio::Context* parent_context) {
  auto tracer = current_tracer();
  if (!tracer) return;
  span_ = tracer->start_child(operation.qualname(), SpanKind::internal, current_span(parent_context));
  uncaught_ = std::uncaught_exceptions();
}

void TracedCoroutine::make_current(std::shared_ptr<aio::Context> own_context) {
  if (!span_ || !own_context || token_) return;
  token_ = CURRENT_SPAN_CVAR.set(*own_context, span_);
  context_ = std::move(own_context);
}

std::shared_ptr<aio::Context> TracedCoroutine::own_context(const std::shared_ptr<aio::Context>& parent) const {
  if (!span_) return parent;
  auto child = aio::Context::child_of(parent);
  CURRENT_SPAN_CVAR.set(*child, span_);  // nobody else sees the child: nothing to reset
  return child;
}

TracedCoroutine::~TracedCoroutine() {
  if (!span_) return;
  if (token_) {
    try {
      CURRENT_SPAN_CVAR.reset(*context_, *token_);
    } catch (...) {
    }
  }
  if (std::uncaught_exceptions() > uncaught_) span_->set_status(SpanStatus::error, "exception");
  span_->end();
}

void ORDOFunctionsInstrumentor::instrument(const std::vector<const Operation*>& methods) {
  for (std::size_t i = 0; i < methods.size(); ++i) {
    if (!methods[i]) throw common::TypeError("methods[" + std::to_string(i) + "] is not an operation");
  }
  for (const auto* operation : methods) {
    if (!operation->traced_.exchange(true)) marked_.push_back(operation);
  }
}

void ORDOFunctionsInstrumentor::uninstrument() {
  for (const auto* operation : marked_) operation->traced_.store(false);
  marked_.clear();
}

}  // namespace tarn_agents::ordo_core
