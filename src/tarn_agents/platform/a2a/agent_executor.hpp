#pragma once
// AgentExecutor: the bridge between the request handler and an agent. The
// handler calls `execute` once for every message request and `cancel` once
// for every cancel request; the executor answers only through the event
// queue (task, status and artifact updates, or a message).
//
// `execute` runs on the serial executor of its request (a strand); `cancel`
// runs on the cancel request's own, possibly while `execute` of the same task
// is still running on another thread. An executor that keeps state across
// requests guards it.

#include "tarn_agents/platform/a2a/event_queue.hpp"
#include "tarn_agents/platform/a2a/request_context.hpp"

#include <memory>

namespace tarn_agents::a2a {

class AgentExecutor {
 public:
  virtual ~AgentExecutor() = default;

  virtual aio::awaitable<void> execute(const RequestContext& context, std::shared_ptr<EventQueue> event_queue) = 0;
  virtual aio::awaitable<void> cancel(const RequestContext& context, std::shared_ptr<EventQueue> event_queue) = 0;
};

}  // namespace tarn_agents::a2a
