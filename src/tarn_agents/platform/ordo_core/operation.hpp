#pragma once
// Traceable operations. A class that offers its public operations for
// tracing keeps one Operation per operation it defines and lists its members
// (own and inherited) as ClassMembers; an instrumentor marks operations as
// traced, and each call of a marked operation opens a span named after it.
// An operation that nobody marked costs one relaxed atomic load per call.
//
//   inline ordo_core::Operation RUN{"Agent.run"};
//   Result Agent::run() {
//     ordo_core::TracedCall span(RUN);        // synchronous operations
//     ...
//   }
//   awaitable<Result> Agent::arun(std::shared_ptr<aio::Context> ctx) {
//     ordo_core::TracedCoroutine span(ARUN, ctx);  // coroutines, first statement
//     span.make_current(ctx);                      // when ctx is the run's own
//     ...
//   }

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/ordo_core/span.hpp"
#include "tarn_agents/platform/ordo_core/tracer.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::ordo_core {

class Operation {
 public:
  // `qualname`: "{defining class}.{operation}".
  explicit Operation(std::string qualname) : qualname_(std::move(qualname)) {}
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  const std::string& qualname() const noexcept { return qualname_; }
  bool traced() const noexcept { return traced_.load(std::memory_order_relaxed); }

 private:
  friend class ORDOFunctionsInstrumentor;
  std::string qualname_;
  mutable std::atomic<bool> traced_{false};
};

// What a member of a class is, as reflection would tell it.
enum class MemberKind {
  function,            // an instance operation
  class_method,        // bound to the class
  static_method,
  coroutine_function,  // an asynchronous operation
  property,
  data,
  nested_class,
};

struct ClassMember {
  std::string name;
  MemberKind kind = MemberKind::function;
  const Operation* operation = nullptr;  // for the kinds that are operations
};

using ClassMembers = std::vector<ClassMember>;

// The members of a derived class: the inherited ones, each replaced by an
// own member of the same name, then the own ones that are new.
ClassMembers derive_members(ClassMembers inherited, const ClassMembers& own);

// A span for one call of a synchronous operation; the span is the calling
// thread's current span while the call runs. An exception leaving the scope
// marks the span failed.
class TracedCall {
 public:
  explicit TracedCall(const Operation& operation) {
    if (operation.traced()) start(operation);
  }
  ~TracedCall();
  TracedCall(const TracedCall&) = delete;
  TracedCall& operator=(const TracedCall&) = delete;

  const SpanPtr& span() const noexcept { return span_; }

 private:
  void start(const Operation& operation);
  SpanPtr span_;
  std::optional<ThreadSpanScope> scope_;
  int uncaught_ = 0;
};

// A span for one run of an asynchronous operation, made by a local variable
// of the coroutine (or stream) body. Its parent is the current span of
// `parent_context` when it has one, else the thread's.
class TracedCoroutine {
 public:
  explicit TracedCoroutine(const Operation& operation, const std::shared_ptr<aio::Context>& parent_context = nullptr) {
    if (operation.traced()) start(operation, parent_context.get());
  }
  ~TracedCoroutine();
  TracedCoroutine(const TracedCoroutine&) = delete;
  TracedCoroutine& operator=(const TracedCoroutine&) = delete;

  // Makes the span the current span of the operation's own context while
  // the span lives, so the work the operation starts there runs under it.
  void make_current(std::shared_ptr<aio::Context> own_context);
  // A context for the work the operation starts: a child of `parent` in
  // which the span is current; `parent` itself when no span was made.
  std::shared_ptr<aio::Context> own_context(const std::shared_ptr<aio::Context>& parent) const;

  const SpanPtr& span() const noexcept { return span_; }

 private:
  void start(const Operation& operation, const aio::Context* parent_context);
  SpanPtr span_;
  std::shared_ptr<aio::Context> context_;
  std::optional<aio::Token> token_;
  int uncaught_ = 0;
};

// Marks operations as traced; the tracer installed at call time makes the
// spans (no tracer installed: no spans).
class ORDOFunctionsInstrumentor {
 public:
  // common::TypeError naming the index of a null entry, before anything is
  // marked. An operation listed several times is marked once.
  void instrument(const std::vector<const Operation*>& methods);
  // Unmarks what this instrumentor marked.
  void uninstrument();

 private:
  std::vector<const Operation*> marked_;
};

}  // namespace tarn_agents::ordo_core
