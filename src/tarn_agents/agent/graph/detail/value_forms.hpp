#pragma once
// Values of the graph agent's state in the JSON form its events carry (their
// text form is common::py_str).

#include "tarn_agents/platform/graph/value.hpp"

#include <boost/json/value.hpp>

#include <optional>

namespace tarn_agents::graph_agent {

// A state value in JSON form when it is one (a JSON value, a text, a bool or
// a number), else nothing.
std::optional<boost::json::value> json_of(const graph::Value& value);

}  // namespace tarn_agents::graph_agent
