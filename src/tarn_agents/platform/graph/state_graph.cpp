#include "tarn_agents/platform/graph/state_graph.hpp"

#include "tarn_agents/platform/graph/add_messages.hpp"
#include "tarn_agents/platform/graph/constants.hpp"
#include "tarn_agents/platform/graph/graph_data.hpp"

namespace tarn_agents::graph {

namespace {

bool is_reserved(const std::string& name) { return name == START || name == END; }

}  // namespace

StateGraph::StateGraph(Schema schema) : schema_(std::move(schema)) {}

StateGraph& StateGraph::add_node(std::string name, NodeFn fn) {
  if (name.empty()) throw common::ValueError("a node needs a name");
  if (is_reserved(name)) throw common::ValueError("node name '" + name + "' is reserved");
  if (!fn) throw common::ValueError("node '" + name + "' has no function");
  for (const auto& node : nodes_)
    if (node.name == name) throw common::ValueError("node '" + name + "' is already present");
  for (const auto& channel : schema_.channels())
    if (channel.name == name) throw common::ValueError("node name '" + name + "' is already a state key");
  nodes_.push_back(PendingNode{std::move(name), std::move(fn)});
  return *this;
}

void StateGraph::claim_exit(const std::string& source) {
  if (source == END) throw common::ValueError("END cannot be the source of an edge");
  if (exits_.count(source)) throw common::ValueError("node '" + source + "' already has an outgoing edge");
}

StateGraph& StateGraph::add_edge(std::string source, std::string target) {
  if (target == START) throw common::ValueError("START cannot be the target of an edge");
  if (source == START) return set_entry_point(std::move(target));
  claim_exit(source);
  exits_[source] = Exit{std::move(target), {}, {}};
  return *this;
}

StateGraph& StateGraph::add_conditional_edges(std::string source, Router router,
                                              std::map<std::string, std::string> path_map) {
  if (!router) throw common::ValueError("the router of node '" + source + "' is empty");
  if (source == START) throw common::ValueError("a router cannot start the graph; set an entry point");
  claim_exit(source);
  exits_[source] = Exit{std::nullopt, std::move(router), std::move(path_map)};
  return *this;
}

StateGraph& StateGraph::set_entry_point(std::string name) {
  if (is_reserved(name)) throw common::ValueError("the entry point must be a node, got '" + name + "'");
  entry_ = std::move(name);
  return *this;
}

CompiledStateGraph StateGraph::compile(std::shared_ptr<Checkpointer> checkpointer) const {
  auto data = std::make_shared<detail::GraphData>();
  data->channels = schema_.channels();
  auto keys = std::make_shared<State::Keys>();
  for (const auto& channel : data->channels) {
    if (channel.managed) data->managed.push_back(keys->size());
    auto* reducer = channel.reducer.target<Value (*)(Value, Value)>();
    data->merges_messages.push_back(reducer && *reducer == &add_messages);
    keys->push_back(channel.name);
  }
  data->keys = std::move(keys);
  data->checkpointer = std::move(checkpointer);

  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    data->node_index.emplace(nodes_[i].name, i);
    data->nodes.push_back(detail::CompiledNode{nodes_[i].name, nodes_[i].fn, detail::NO_EDGE, nullptr});
  }
  auto resolve = [&](const std::string& target, const std::string& what) -> std::size_t {
    if (target == END) return detail::END_INDEX;
    auto it = data->node_index.find(target);
    if (it == data->node_index.end()) throw common::ValueError(what + " ends at unknown node '" + target + "'");
    return it->second;
  };

  if (!entry_) throw common::ValueError("the graph has no entry point: set one, or add an edge from START");
  data->entry = resolve(*entry_, "the entry point");

  for (const auto& [source, exit] : exits_) {
    auto it = data->node_index.find(source);
    if (it == data->node_index.end()) throw common::ValueError("an edge starts at unknown node '" + source + "'");
    auto& node = data->nodes[it->second];
    if (exit.target) {
      node.next = resolve(*exit.target, "the edge from '" + source + "'");
      continue;
    }
    auto branch = std::make_shared<detail::Branch>();
    branch->router = exit.router;
    branch->direct = exit.path_map.empty();
    for (const auto& [answer, target] : exit.path_map)
      branch->targets.emplace_back(answer, resolve(target, "the conditional edge from '" + source + "'"));
    node.branch = std::move(branch);
  }
  return CompiledStateGraph(std::move(data));
}

}  // namespace tarn_agents::graph
