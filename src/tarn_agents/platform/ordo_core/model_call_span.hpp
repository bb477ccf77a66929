#pragma once
// Spans for the model and tool calls of agents: the LangChain instrumentation
// that the telemetry set-up switches on (OpenTelemetryConfig::use_langchain).
// A chat model's call is "chat {model}", a tool's run "execute_tool {tool}",
// with the attributes of OpenTelemetry's generative-AI conventions
// ("gen_ai.operation.name", "gen_ai.request.model", "gen_ai.tool.name"). The
// span's parent is the current span of the call's context (the agent run's
// operation span). Switched off, a call costs one relaxed atomic load.
//
//   ordo_core::ModelCallSpan span(ordo_core::ModelCallKind::chat, model_name(), config.context);
//   co_return co_await agenerate(...);   // an exception leaving the scope marks the span failed

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/ordo_core/span.hpp"

#include <atomic>
#include <memory>
#include <string_view>

namespace tarn_agents::ordo_core {

void set_model_call_tracing(bool on) noexcept;
bool model_call_tracing() noexcept;

enum class ModelCallKind { chat, execute_tool };

class ModelCallSpan {
 public:
  ModelCallSpan(ModelCallKind kind, std::string_view target, const std::shared_ptr<aio::Context>& context) {
    if (model_call_tracing()) start(kind, target, context.get());
  }
  ~ModelCallSpan();
  ModelCallSpan(const ModelCallSpan&) = delete;
  ModelCallSpan& operator=(const ModelCallSpan&) = delete;

  const SpanPtr& span() const noexcept { return span_; }

 private:
  void start(ModelCallKind kind, std::string_view target, const aio::Context* context);
  SpanPtr span_;
  int uncaught_ = 0;
};

}  // namespace tarn_agents::ordo_core
