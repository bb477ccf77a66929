// Building graphs: malformed graphs are refused, at the call or at compile.

#include "tarn_agents/platform/graph/graph.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;

namespace {

aio::awaitable<graph::State> nothing(const graph::State&, const chat::RunConfig&) { co_return graph::State{}; }

std::string to_end(const graph::State&) { return graph::END; }

graph::StateGraph two_nodes() {
  graph::Schema schema;
  schema.channel("messages", graph::add_messages);
  graph::StateGraph builder(schema);
  builder.add_node("agent", nothing).add_node("tools", nothing);
  return builder;
}

struct Malformed {
  const char* name;
  std::function<void(graph::StateGraph&)> build;
  const char* message;  // part of the error text
};

}  // namespace

TEST(GraphBuild, MalformedGraphsAreRefused) {
  const Malformed cases[] = {
      {"no entry point", [](graph::StateGraph&) {}, "no entry point"},
      {"unknown entry point", [](graph::StateGraph& g) { g.set_entry_point("planner"); }, "unknown node 'planner'"},
      {"edge to unknown node",
       [](graph::StateGraph& g) { g.set_entry_point("agent").add_edge("agent", "nowhere"); },
       "unknown node 'nowhere'"},
      {"edge from unknown node",
       [](graph::StateGraph& g) { g.set_entry_point("agent").add_edge("ghost", "agent"); },
       "unknown node 'ghost'"},
      {"path map to unknown node",
       [](graph::StateGraph& g) {
         g.set_entry_point("agent").add_conditional_edges("agent", to_end, {{"tools", "tool"}, {graph::END, graph::END}});
       },
       "unknown node 'tool'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto builder = two_nodes();
    c.build(builder);
    try {
      builder.compile();
      ADD_FAILURE() << "compiled";
    } catch (const common::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(GraphBuild, BadNodesAndEdgesAreRefusedWhenAdded) {
  auto builder = two_nodes();
  EXPECT_THROW(builder.add_node("agent", nothing), common::ValueError);       // present already
  EXPECT_THROW(builder.add_node("messages", nothing), common::ValueError);    // a state key
  EXPECT_THROW(builder.add_node(graph::END, nothing), common::ValueError);    // reserved
  EXPECT_THROW(builder.add_node("", nothing), common::ValueError);
  EXPECT_THROW(builder.add_node("empty", nullptr), common::ValueError);
  builder.add_edge("tools", "agent");
  EXPECT_THROW(builder.add_edge("tools", graph::END), common::ValueError);  // a second way out
  EXPECT_THROW(builder.add_conditional_edges("tools", to_end), common::ValueError);
  EXPECT_THROW(builder.add_edge(graph::END, "agent"), common::ValueError);
  EXPECT_THROW(builder.add_edge("agent", graph::START), common::ValueError);

  graph::Schema schema;
  schema.channel("a");
  EXPECT_THROW(schema.channel("a"), common::ValueError);
  EXPECT_THROW(schema.managed("a", graph::Managed::is_last_step), common::ValueError);
  EXPECT_THROW(schema.channel(""), common::ValueError);
}

TEST(GraphBuild, CompiledGraphListsItsNodesAndCheckpointer) {
  auto builder = two_nodes();
  builder.add_edge(graph::START, "agent");
  auto saver = std::make_shared<graph::MemorySaver>();
  auto app = builder.compile(saver);
  EXPECT_EQ(app.node_names(), (std::vector<std::string>{"agent", "tools"}));
  EXPECT_EQ(app.checkpointer(), saver);
  EXPECT_EQ(builder.compile().checkpointer(), nullptr);
}
