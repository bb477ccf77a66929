#pragma once
// What a graph is made of: nodes (coroutines from state to update) and
// routers (choose the next node from the state).

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/graph/state.hpp"

#include <functional>
#include <string>

namespace tarn_agents::graph {

// A node: reads the state (with the managed values of its step) and the run
// configuration, returns the update to write. Both arguments stay alive until
// the returned coroutine ends; tasks the node spawns must copy what they keep.
using NodeFn = std::function<aio::awaitable<State>(const State& state, const chat::RunConfig& config)>;

// A router: from the state after its node's update, the key of the next node
// (looked up in the edge's path map, or a node name when there is none).
using Router = std::function<std::string(const State& state)>;

}  // namespace tarn_agents::graph
