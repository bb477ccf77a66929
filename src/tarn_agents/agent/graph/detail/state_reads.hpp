#pragma once
// Typed reads of a graph agent's state: nothing (or an empty list) when the
// key is absent or none.

#include "tarn_agents/types/reference_item.hpp"

#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/graph/state.hpp"

namespace tarn_agents::graph_agent {

// The state's "messages".
const chat::Messages* state_messages(const graph::State& state);
// The state's "references"; a value that is not a list reads as none.
References state_references(const graph::State& state);

}  // namespace tarn_agents::graph_agent
