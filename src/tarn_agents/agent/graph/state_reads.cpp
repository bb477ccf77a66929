#include "tarn_agents/agent/graph/detail/state_reads.hpp"

#include "tarn_agents/agent/graph/detail/graph_agent_log.hpp"

#include "tarn_agents/platform/logging/logger.hpp"

#include <boost/json/array.hpp>

#include <vector>

namespace tarn_agents::graph_agent {

namespace json = boost::json;

const chat::Messages* state_messages(const graph::State& state) { return state.get_if<chat::Messages>("messages"); }

References state_references(const graph::State& state) {
  const graph::Value* value = state.find("references");
  if (!value || value->is_none()) return {};
  if (auto* refs = value->get_if<References>()) return *refs;
  if (auto* list = value->get_if<json::array>()) return references_from_json(*list);
  if (auto* chunks = value->get_if<std::vector<tarn_core::ChunkPtr>>())
    return References(chunks->begin(), chunks->end());
  // Not a list: read as no references, so that a stray value in the state
  // never ends a stream.
  logger().debug("State 'references' is not a list (" + value->type_name() + "); no references taken");
  return {};
}

}  // namespace tarn_agents::graph_agent
