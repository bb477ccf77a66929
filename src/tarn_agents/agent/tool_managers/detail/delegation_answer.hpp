#pragma once
// DelegationAnswer: what a delegation tool answers with once its sub-agent
// has finished. The answer is "[<agent name>] <text>", or, when the sub-agent
// also delivered artifacts, metadata, token usage or references, a Command
// whose update carries them next to that text ("result", "artifacts",
// "metadata", "usage_metadata", "references").

#include "tarn_agents/types/a2a_stream_record.hpp"
#include "tarn_agents/types/reference_item.hpp"
#include "tarn_agents/types/run_args.hpp"

#include "tarn_agents/platform/chat/tool_output.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace tarn_agents {

class DelegationAnswer {
 public:
  // The run result a final record stands for: {"output": its content (the
  // record's text form when it has none; "None" without a record),
  // "full_final_state": {"artifacts", "references", "metadata", "total_usage"}}.
  static AgentRunResult run_result_of(const std::optional<A2AStreamRecord>& final_record);

  // "[<agent_name>] <text>" or a Command carrying the extras. A failure while
  // building it is logged and gives the result's text form.
  static chat::ToolOutput of(const std::string& agent_name, const AgentRunResult& result);

 private:
  static bool _has_response_extras(const boost::json::array& artifacts,
                                   const std::optional<boost::json::object>& metadata_update,
                                   const std::optional<boost::json::object>& token_usage,
                                   const std::optional<References>& references);
  static boost::json::object _build_response_update_dict(const std::string& agent_name,
                                                         const std::string& text_response,
                                                         const boost::json::array& artifacts,
                                                         const std::optional<boost::json::object>& metadata_update,
                                                         const std::optional<boost::json::object>& token_usage,
                                                         const std::optional<References>& references);
  // The sub-agent's final metadata without its internal keys, with its step
  // links kept; none when the result has no metadata map.
  static std::optional<boost::json::object> _extract_metadata_from_agent_response(const AgentRunResult& result);
  static boost::json::object _filter_metadata(const boost::json::object& metadata);
};

}  // namespace tarn_agents
