#pragma once
// The vocabulary of event metadata records: the standard keys, the kinds of
// step, the step states, the default step message in English and
// Indonesian, the marker that ends an agent's thinking phase, the
// thinking-and-activity records and their templates, and the prefix of
// delegation tools.
//
// The four enumerations stand for their texts: to_string gives the text, a
// member compares equal to its text (as a string or a JSON string), and
// boost::json::value_from(member) gives the text.

#include "tarn_agents/utils/token_usage_helper.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <array>
#include <string_view>

namespace tarn_agents {

enum class MetadataFieldKeys {
  KIND,
  STATUS,
  TIME,
  MESSAGE,
  TOOL_INFO,
  REFERENCES,
  THINKING_AND_ACTIVITY_INFO,
  STEP_USAGE,
  TOTAL_USAGE
};
inline constexpr std::array<MetadataFieldKeys, 9> METADATA_FIELD_KEYS{
    MetadataFieldKeys::KIND,       MetadataFieldKeys::STATUS,    MetadataFieldKeys::TIME,
    MetadataFieldKeys::MESSAGE,    MetadataFieldKeys::TOOL_INFO, MetadataFieldKeys::REFERENCES,
    MetadataFieldKeys::THINKING_AND_ACTIVITY_INFO, MetadataFieldKeys::STEP_USAGE, MetadataFieldKeys::TOTAL_USAGE};

enum class Kind { AGENT_STEP, AGENT_THINKING_STEP, FINAL_RESPONSE, FINAL_THINKING_STEP, AGENT_DEFAULT };
inline constexpr std::array<Kind, 5> KINDS{Kind::AGENT_STEP, Kind::AGENT_THINKING_STEP, Kind::FINAL_RESPONSE,
                                           Kind::FINAL_THINKING_STEP, Kind::AGENT_DEFAULT};

enum class Status { RUNNING, FINISHED, STOPPED };
inline constexpr std::array<Status, 3> STATUSES{Status::RUNNING, Status::FINISHED, Status::STOPPED};

enum class DefaultStepMessages { EN, ID };
inline constexpr std::array<DefaultStepMessages, 2> DEFAULT_STEP_MESSAGES{DefaultStepMessages::EN,
                                                                          DefaultStepMessages::ID};

// "kind", "status", "time", "message", "tool_info", "references",
// "thinking_and_activity_info", "step_usage", "total_usage".
constexpr std::string_view to_string(MetadataFieldKeys key) noexcept {
  switch (key) {
    case MetadataFieldKeys::KIND: return "kind";
    case MetadataFieldKeys::STATUS: return "status";
    case MetadataFieldKeys::TIME: return "time";
    case MetadataFieldKeys::MESSAGE: return "message";
    case MetadataFieldKeys::TOOL_INFO: return "tool_info";
    case MetadataFieldKeys::REFERENCES: return "references";
    case MetadataFieldKeys::THINKING_AND_ACTIVITY_INFO: return "thinking_and_activity_info";
    case MetadataFieldKeys::STEP_USAGE: return STEP_USAGE_KEY;
    case MetadataFieldKeys::TOTAL_USAGE: return TOTAL_USAGE_KEY;
  }
  return "";
}

// "agent_step", "agent_thinking_step", "final_response",
// "final_agent_thinking_step", "agent_default".
constexpr std::string_view to_string(Kind kind) noexcept {
  switch (kind) {
    case Kind::AGENT_STEP: return "agent_step";
    case Kind::AGENT_THINKING_STEP: return "agent_thinking_step";
    case Kind::FINAL_RESPONSE: return "final_response";
    case Kind::FINAL_THINKING_STEP: return "final_agent_thinking_step";
    case Kind::AGENT_DEFAULT: return "agent_default";
  }
  return "";
}

// "running", "finished", "stopped".
constexpr std::string_view to_string(Status status) noexcept {
  switch (status) {
    case Status::RUNNING: return "running";
    case Status::FINISHED: return "finished";
    case Status::STOPPED: return "stopped";
  }
  return "";
}

// "Performing agent tasks", "Melakukan tugas agen".
constexpr std::string_view to_string(DefaultStepMessages message) noexcept {
  switch (message) {
    case DefaultStepMessages::EN: return "Performing agent tasks";
    case DefaultStepMessages::ID: return "Melakukan tugas agen";
  }
  return "";
}

// The member of a text; a common::ValueError for any other text.
MetadataFieldKeys metadata_field_key_from_string(std::string_view text);
Kind kind_from_string(std::string_view text);
Status status_from_string(std::string_view text);
DefaultStepMessages default_step_message_from_string(std::string_view text);

template <class E>
concept MetadataVocabulary = std::is_same_v<E, MetadataFieldKeys> || std::is_same_v<E, Kind> ||
                             std::is_same_v<E, Status> || std::is_same_v<E, DefaultStepMessages>;

template <MetadataVocabulary E>
constexpr bool operator==(E member, std::string_view text) noexcept {
  return to_string(member) == text;
}
template <MetadataVocabulary E>
bool operator==(E member, const boost::json::value& value) noexcept {
  return value.is_string() && to_string(member) == std::string_view(value.get_string());
}
template <MetadataVocabulary E>
void tag_invoke(boost::json::value_from_tag, boost::json::value& out, E member) {
  out = to_string(member);
}

inline constexpr std::string_view THINKING_DATA_TYPE = "thinking";
inline constexpr std::string_view FINAL_AGENT_THINKING_FINISHED_CONTENT = "Agent thinking and activity finished";

// {"data_type": "thinking", "data_value": "**All process has finished**\n\nThe tasks have been finished."}
const boost::json::object& FINAL_THINKING_AND_ACTIVITY_INFO();
// {"data_type": "thinking", "data_value": "**Performing agent tasks**\n\nProcessing the tasks."}
const boost::json::object& DEFAULT_THINKING_AND_ACTIVITY_INFO();

// Panel templates with named placeholders in braces.
inline constexpr std::string_view TOOL_EXECUTION_RUNNING_TEMPLATE =
    "**Processing Agent with Tools**\n\nRunning tool {tool_name}";
inline constexpr std::string_view TOOL_EXECUTION_COMPLETE_TEMPLATE =
    "**Tool Execution Complete**\n\nOutput received from {tool_name}";
inline constexpr std::string_view SUBAGENT_DELEGATION_TEMPLATE =
    "**Delegating to Subagent**\n\nHanding over the process to subagent {agent_name} for execution.";
inline constexpr std::string_view SUBAGENT_COMPLETE_TEMPLATE =
    "**Subagent Execution Complete**\n\nOutput received from subagent {agent_name}";
inline constexpr std::string_view MIXED_EXECUTION_TEMPLATE =
    "**Processing with Tools and Subagents**\n\nRunning tools: {tool_names} and delegating to subagents: "
    "{agent_names}";

// Delegation tools are named with this prefix followed by the sub-agent's name.
inline constexpr std::string_view DELEGATE_PREFIX = "delegate_to_";

}  // namespace tarn_agents
