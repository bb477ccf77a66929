#pragma once
// SubAgentForwarding: relays a sub-agent's records into the parent graph's
// custom stream while a delegation runs. Tool calls and tool results are
// rebuilt as event records linked into the parent's steps; other records are
// not forwarded. The delegation tool manager hands every record of a
// delegated stream to it.

#include "tarn_agents/types/a2a_stream_event_type.hpp"
#include "tarn_agents/types/a2a_stream_record.hpp"

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/graph/stream.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace tarn_agents {

class StreamingSubAgent;

class SubAgentForwarding {
 public:
  // `parent_agent` answers which of its steps announced a tool call; null
  // when the delegating manager stands alone.
  explicit SubAgentForwarding(const StreamingSubAgent* parent_agent = nullptr) : parent_agent_(parent_agent) {}

  // Relays a tool-call or tool-result record to `writer` as an event record
  // linked into the parent's steps; other records are not forwarded. The
  // record's metadata is changed in place. `context` is the delegation's
  // execution context (its parent step, step counters and start steps).
  void forward(aio::Context& context, A2AStreamRecord& chunk, const graph::StreamWriter& writer) const;

 private:
  // The member of the record's "event_type" (a member, or a text that is a
  // member's value); none otherwise.
  static std::optional<A2AStreamEventType> _extract_event_type(const A2AStreamRecord& chunk);
  void _forward_tool_call_event(aio::Context& context, A2AStreamRecord& chunk,
                                const graph::StreamWriter& writer) const;
  // "Processing with tools: " and the names of the calls, joined with ", ".
  static std::string _create_tool_call_message(const boost::json::object& tool_info);
  void _prepare_tool_call_metadata(aio::Context& context, boost::json::object& metadata,
                                   const boost::json::object& tool_info) const;
  void _ensure_step_id_in_metadata(aio::Context& context, boost::json::object& metadata,
                                   const boost::json::object& tool_info) const;
  void _setup_agent_linkage(aio::Context& context, boost::json::object& metadata, const std::string& agent_name,
                            const boost::json::object& tool_info) const;
  static void _handle_missing_agent_name(boost::json::object& metadata);
  std::optional<std::string> _get_parent_step_id(aio::Context& context, const boost::json::object& tool_info) const;
  bool _can_lookup_parent_step() const;
  std::optional<std::string> _lookup_parent_step_from_agent(aio::Context& context,
                                                            const boost::json::object& tool_info) const;
  void _forward_tool_result_event(aio::Context& context, A2AStreamRecord& chunk,
                                  const graph::StreamWriter& writer) const;
  // The step id of a forwarded tool call (step_ids::delegated_tool_call),
  // numbered by the agent's delegation counter, or "delegate_<8 hex digits>"
  // when building one fails.
  static std::string _generate_delegation_step_id(aio::Context& context, A2AStreamEventType event_type,
                                                  const std::string& agent_name,
                                                  const std::optional<boost::json::object>& tool_info = std::nullopt);

  const StreamingSubAgent* parent_agent_;
};

}  // namespace tarn_agents
