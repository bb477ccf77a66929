#pragma once
// One record of an agent's A2A stream: an event record, or a record in map
// form (a map a tool wrote to the graph's custom stream, or the agent status
// chunk {"status": "failed", "content": ..., ["artifacts": ...]} that ends a
// failed stream). Graph agents produce it; executors and delegation tools
// consume it.

#include "tarn_agents/types/a2a_event.hpp"

#include <boost/json/object.hpp>

#include <variant>

namespace tarn_agents {

using A2AStreamRecord = std::variant<A2AEvent, boost::json::object>;

}  // namespace tarn_agents
