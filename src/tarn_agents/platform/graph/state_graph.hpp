#pragma once
// StateGraph: the builder of a graph over a state schema.
//
//   graph::StateGraph builder(schema);
//   builder.add_node("agent", agent_node);
//   builder.add_node("tools", tool_node);
//   builder.add_conditional_edges("agent", should_continue, {{"tools", "tools"}, {graph::END, graph::END}});
//   builder.add_edge("tools", "agent");
//   builder.set_entry_point("agent");
//   auto app = builder.compile(checkpointer);
//
// Every node has at most one way out: a fixed edge or a router. A node
// without one ends the run. Names may be referenced before their node is
// added; `compile` checks the whole graph.

#include "tarn_agents/platform/graph/compiled_graph.hpp"
#include "tarn_agents/platform/graph/node.hpp"
#include "tarn_agents/platform/graph/schema.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::graph {

class StateGraph {
 public:
  explicit StateGraph(Schema schema);

  // ValueError for an empty or reserved name, a name already used by a node
  // or a channel, or an empty function.
  StateGraph& add_node(std::string name, NodeFn fn);
  // `source` continues with `target` (a node or END). `source` START sets the
  // entry point. ValueError when `source` already has a way out.
  StateGraph& add_edge(std::string source, std::string target);
  // After `source`, `router` picks the next node: its answer is looked up in
  // `path_map` (answer -> node or END), or taken as a node name when the map
  // is empty. ValueError when `source` already has a way out.
  StateGraph& add_conditional_edges(std::string source, Router router,
                                    std::map<std::string, std::string> path_map = {});
  StateGraph& set_entry_point(std::string name);

  // The runnable graph. ValueError when there is no entry point or an edge
  // names an unknown node.
  CompiledStateGraph compile(std::shared_ptr<Checkpointer> checkpointer = nullptr) const;

 private:
  struct PendingNode {
    std::string name;
    NodeFn fn;
  };
  struct Exit {
    std::optional<std::string> target;  // fixed edge
    Router router;
    std::map<std::string, std::string> path_map;
  };

  void claim_exit(const std::string& source);

  Schema schema_;
  std::vector<PendingNode> nodes_;
  std::map<std::string, Exit> exits_;
  std::optional<std::string> entry_;
};

}  // namespace tarn_agents::graph
