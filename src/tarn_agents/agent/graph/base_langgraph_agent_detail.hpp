#pragma once
// Small helpers of the graph agent's implementation files: its logger, text
// forms of values and errors, and typed reads of graph state entries.

#include "tarn_agents/types/reference_item.hpp"

#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/graph/state.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <boost/json.hpp>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::graph_agent_detail {

// The module's logger, "tarn_agents.agent.base_langgraph_agent".
logkit::Logger& logger();

// "Agent '{name}': "
std::string agent_prefix(const std::string& name);

// The message text of an error (empty when it has none).
std::string error_message(const std::exception_ptr& error);

// A text as it is, any other value in its Python str() form.
std::string text_form(const boost::json::value& value);

// Python int() of a setting: integers as they are, a float truncated, a bool
// as 0 or 1, a text of a decimal integer (blanks around it allowed).
// ValueError naming `field` for any other text, TypeError for other kinds.
int to_int(const boost::json::value& value, std::string_view field);

// Unicode lower-case form.
std::string lower(std::string_view text);

// A state value in JSON form when it is one (a JSON value, a text, a bool or
// a number), else nothing.
std::optional<boost::json::value> json_of(const graph::Value& value);

// Typed reads of a state snapshot; nothing (or an empty list) when the key is
// absent or none. References that are not a list read as an empty list.
const chat::Messages* state_messages(const graph::State& state);
References state_references(const graph::State& state);

}  // namespace tarn_agents::graph_agent_detail
