#pragma once
// Values of the graph agent's state and records in the forms its events
// carry: as text, and as JSON.

#include "tarn_agents/platform/graph/value.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace tarn_agents::graph_agent {

// A text as it is, any other value in its Python str() form.
std::string text_form(const boost::json::value& value);

// A state value in JSON form when it is one (a JSON value, a text, a bool or
// a number), else nothing.
std::optional<boost::json::value> json_of(const graph::Value& value);

}  // namespace tarn_agents::graph_agent
