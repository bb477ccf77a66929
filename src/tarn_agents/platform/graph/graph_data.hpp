#pragma once
// The immutable form of a compiled graph, shared by the graph and its runs
// (a run keeps it alive even when the graph is replaced meanwhile).

#include "tarn_agents/platform/graph/checkpointer.hpp"
#include "tarn_agents/platform/graph/node.hpp"
#include "tarn_agents/platform/graph/schema.hpp"

#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn_agents::graph::detail {

inline constexpr std::size_t END_INDEX = std::numeric_limits<std::size_t>::max();
// A node without an outgoing edge: the run ends after it.
inline constexpr std::size_t NO_EDGE = END_INDEX - 1;

struct Branch {
  Router router;
  // Router answer -> node index (or END_INDEX); empty: answers are node
  // names. A path map has a few entries: a scan finds one fastest.
  std::vector<std::pair<std::string, std::size_t>> targets;
  bool direct = false;
};

struct CompiledNode {
  std::string name;
  NodeFn fn;
  std::size_t next = NO_EDGE;  // fixed edge, when there is no branch
  std::shared_ptr<const Branch> branch;
};

struct GraphData {
  std::vector<Channel> channels;
  std::shared_ptr<const State::Keys> keys;  // channel names, in order
  std::vector<std::size_t> managed;          // the managed channels
  // Per channel: its reducer is add_messages, which a run calls directly.
  // (Bytes rather than bits: read at every write.)
  std::vector<unsigned char> merges_messages;
  std::vector<CompiledNode> nodes;
  std::map<std::string, std::size_t, std::less<>> node_index;
  std::size_t entry = 0;
  std::shared_ptr<Checkpointer> checkpointer;
};

}  // namespace tarn_agents::graph::detail
