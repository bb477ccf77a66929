#pragma once
// The answer of a graph run's final state: the content of its last message
// (an empty AI message reads as ""), else its "output" text, else "Error:
// Could not extract output from agent's final state.". A final state may also
// come as a text, a message list (the last AI message's content) or a JSON
// list (its last text) or map (its "output" text).

#include "tarn_agents/platform/graph/state.hpp"

#include <boost/json/value.hpp>

namespace tarn_agents {

boost::json::value final_state_output(const graph::State& final_state);
boost::json::value final_state_output(const graph::Value& final_state);

}  // namespace tarn_agents
