#pragma once
// A2AConnector: the client side of agent-to-agent calls. It sends one user
// message to a remote agent described by its card, over one streaming send,
// and turns every update the remote agent streams back into a uniform
// response record (a plain map), or folds them into one merged reply.
//
//   auto chunks = A2AConnector::astream_to_agent(card, "What's the weather?");
//   while (auto chunk = co_await chunks.next()) show(*chunk);
//   json::object reply = A2AConnector::send_to_agent(card, "Hello");
//
// Keyword arguments (a map; other keys are ignored): "task_id" and
// "context_id" (texts, sent in the message when non-empty), "metadata" (the
// request metadata, empty when absent) and "http_kwargs" (options of the
// HTTP client made for the stream: "timeout" in seconds or null (360 s
// without progress when not given), "headers", "trust_env",
// "follow_redirects", "max_redirects", "verify").
//
// Every call makes its own ids, trackers and HTTP client; nothing is shared.
// Ordinary failures never reach the consumer as exceptions: the stream ends
// with an error record, the sends return one. Cancellation passes through.
// The conversions it makes are in a2a_conversions.hpp.

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"

#include <boost/json/value.hpp>

#include <string>
#include <variant>

namespace tarn_agents {

// The message to send: a text, or a string-keyed map sent as its JSON text.
using A2AMessage = std::variant<std::string, boost::json::object>;

class A2AConnector {
 public:
  // Entry points.
  static boost::json::object send_to_agent(const a2a::AgentCard& agent_card, const A2AMessage& message,
                                           const boost::json::object& kwargs = {});
  static aio::awaitable<boost::json::object> asend_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                            boost::json::object kwargs = {});
  static aio::AsyncGenerator<boost::json::object> astream_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                                   boost::json::object kwargs = {});
};

}  // namespace tarn_agents
