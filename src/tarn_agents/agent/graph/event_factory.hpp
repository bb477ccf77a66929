#pragma once
// Every event record a graph agent builds comes from its EventFactory: the
// agent's name, a step id drawn for the event's type and an empty list of
// previous steps unless the caller's metadata has them.

#include "tarn_agents/types/a2a_event.hpp"
#include "tarn_agents/types/reference_item.hpp"

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/graph/stream.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace tarn_agents {

// The optional fields of an event record, named like the keyword arguments
// of `_create_a2a_event`.
struct A2AEventFields {
  std::optional<boost::json::object> metadata{};
  std::optional<boost::json::object> tool_info{};
  std::optional<boost::json::object> thinking_and_activity_info{};
  bool is_final = false;
  std::optional<boost::json::array> artifacts{};
  std::optional<References> references{};
  std::optional<boost::json::object> step_usage{};
  std::optional<boost::json::object> total_usage{};
};

class EventFactory {
 public:
  // `agent_name` is the agent's own name, read at every event.
  explicit EventFactory(const std::string& agent_name) : agent_name_(agent_name) {}

  // `context` is the execution context of the caller (a node's or tool's
  // `config.context`, a stream's own); null means none: step ids are then
  // random.
  A2AEvent create(aio::Context* context, EventTypeField event_type, std::string content,
                  A2AEventFields fields = {}) const;

  // Writes a TOOL_CALL or TOOL_RESULT chunk of a streaming tool to `writer`
  // as an event record; other chunks write nothing.
  void write_tool_streaming_event(aio::Context* context, const boost::json::object& chunk,
                                  const graph::StreamWriter& writer, const std::string& tool_name) const;
  void write_tool_streaming_event(aio::Context* context, const A2AEvent& chunk,
                                  const graph::StreamWriter& writer) const;

 private:
  const std::string& agent_name_;
};

}  // namespace tarn_agents
