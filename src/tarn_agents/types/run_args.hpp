#pragma once
// The per-call keyword arguments of an agent's run operations and the shapes
// of what they return. Each engine reads the arguments it knows and ignores
// the rest.

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/graph/state.hpp"
#include "tarn_agents/platform/tarn_core/event_emitter.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tarn_agents {

struct RunArgs {
  // The thread id under "thread_id" (or a graph agent's thread key). Absent
  // when null; a run may write a new thread id into the caller's map, so the
  // value is shared. A JSON null stands for an explicit none.
  std::shared_ptr<boost::json::value> configurable{};
  // Request metadata, passed to tools (per-tool settings under
  // "tool_configs"); absent differs from an explicit null.
  std::optional<boost::json::value> metadata{};
  std::optional<chat::Messages> messages{};  // conversation history
  std::shared_ptr<tarn_core::EventEmitter> event_emitter{};
  std::optional<std::string> memory_user_id{};
  // Google ADK sessions.
  std::optional<std::string> session_id{};
  std::optional<std::string> user_id{};
  std::optional<std::string> app_name{};
  // The caller's context variables (those of a served request, say): the
  // run's own context starts as a child of them. None when null.
  std::shared_ptr<aio::Context> context{};
  // Further keyword arguments, accepted and left to the engines.
  boost::json::object extra{};

  // The configurable map when one is given, else null.
  boost::json::object* configurable_object() const {
    return configurable ? configurable->if_object() : nullptr;
  }

  // The request metadata as given (null when given as null), or an empty map
  // when absent.
  boost::json::value metadata_or_empty() const {
    return metadata ? *metadata : boost::json::value(boost::json::object());
  }
};

// An agent run result: a string-keyed record holding at least "output" (the
// graph agents add "full_final_state", the graph's final state).
using AgentRunResult = graph::State;

// One chunk of an agent's output stream: a text or a string-keyed record.
using AgentStreamChunk = std::variant<std::string, boost::json::object>;

}  // namespace tarn_agents
