#pragma once
// Builders of the metadata records that the A2A client attaches to each
// response: kind, status and bilingual message, the thinking-panel text of
// tool progress, and the server's metadata laid over the generated fields by
// fixed rules. Each returns a new map and changes none it is given.

#include "tarn_agents/utils/metadata_vocabulary.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents {

struct CreateMetadataArgs {
  std::string content;
  Status status = Status::RUNNING;
  bool is_final = false;
  std::optional<boost::json::object> existing_metadata;
};

// "kind", "message", "status", then `existing_metadata` laid over them. A
// final response gets kind "final_response", the default message pair and
// "finished" (unless a status other than running is given); any other
// response kind "agent_default" and the content under both message keys.
boost::json::object create_metadata(const CreateMetadataArgs& args = {});

// By the whole content, compared exactly: the thinking-finished marker gives
// only "kind" and the final thinking record (the custom metadata is not
// used); the default step message gives kind "agent_step", the default pair,
// "running" and time 0.0 with the custom metadata laid over; any other text
// gives create_metadata of it with the custom metadata laid over.
boost::json::object create_status_update_metadata(std::string_view content,
                                                  const std::optional<boost::json::object>& custom_metadata = std::nullopt);

// A copy of the server's metadata with "kind" set to "agent_thinking_step",
// and a thinking-panel record built from its "tool_info" unless it already
// holds one. A tool name that is not a text is a common::TypeError.
boost::json::object create_tool_processing_metadata(
    const std::optional<boost::json::object>& original_metadata = std::nullopt);

// Helpers of the builders.
boost::json::object _create_message_metadata(std::string_view en_content = to_string(DefaultStepMessages::EN),
                                             std::string_view id_content = to_string(DefaultStepMessages::ID));
// "name" of the tool information when present (whatever it holds), else the
// "name" of each "tool_calls" entry that is a map holding one.
std::vector<boost::json::value> _extract_tool_names(const boost::json::value& tool_info);
boost::json::object _create_thinking_info(std::string_view data_value);
boost::json::object _generate_tool_message(const std::vector<std::string>& tool_names, bool has_output);
boost::json::object _generate_subagent_message(const std::vector<std::string>& subagent_names, bool has_output);
boost::json::object _generate_mixed_message(const std::vector<std::string>& tool_names,
                                            const std::vector<std::string>& subagent_names);
boost::json::object _create_tool_thinking_info(const std::optional<boost::json::object>& original_metadata = std::nullopt);

// `base` with the entries of `over` laid over it: a known key keeps its
// place and takes the new value, a new key is appended. An empty `over`
// changes nothing.
boost::json::object overlay_metadata(boost::json::object base, const std::optional<boost::json::object>& over);

}  // namespace tarn_agents
