#pragma once
// What the graph agent's collaborators share: the module's logger, the
// prefix of its log lines, the text form of a value, and typed reads of
// graph state entries.

#include "tarn_agents/types/reference_item.hpp"

#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/graph/state.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <boost/json.hpp>

#include <optional>
#include <string>

namespace tarn_agents::graph_agent {

// The module's logger, "tarn_agents.agent.base_langgraph_agent".
logkit::Logger& logger();

// "Agent '{name}': "
std::string agent_prefix(const std::string& name);

// A text as it is, any other value in its Python str() form.
std::string text_form(const boost::json::value& value);

// A state value in JSON form when it is one (a JSON value, a text, a bool or
// a number), else nothing.
std::optional<boost::json::value> json_of(const graph::Value& value);

// Typed reads of a state snapshot; nothing (or an empty list) when the key is
// absent or none. References that are not a list read as an empty list.
const chat::Messages* state_messages(const graph::State& state);
References state_references(const graph::State& state);

}  // namespace tarn_agents::graph_agent
