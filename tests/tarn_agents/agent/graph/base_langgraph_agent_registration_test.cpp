// Registration of remote agents, sub-agents, regular tools and MCP servers:
// the resolved tools are composed anew (regular, A2A, delegation, MCP) and
// the graph rebuilt; MCP tools whose fitted names are taken are skipped.

#include "base_langgraph_agent_fixtures.hpp"

namespace a2a = tarn_agents::a2a;
namespace common = tarn_agents::common;

namespace tarn_agents::testing {
namespace {

// Keeps the order, so a comparison also checks how the tools were composed. A null entry would be
// dereferenced.
std::vector<std::string> names_of(const ToolList& tools) {
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t->name);
  return names;
}

// Only the name matters here, since the fake manager builds its tool from nothing else.
a2a::AgentCard card(std::string name) {
  a2a::AgentCard c;
  c.name = std::move(name);
  return c;
}

// Starts each test with an agent holding one regular tool, "search", and one finished build. The
// managers are exchanged only after that build, so the fakes come into play with the first
// registration.
class GraphAgentRegistration : public ::testing::Test {
 protected:
  GraphAgentRegistration() : agent("planner", options()) {
    agent.a2a_tool_manager = std::make_shared<FakeA2AToolManager>();
    // Built with the agent's own sub-agent streaming function, which the base manager's
    // constructor takes.
    agent.delegation_tool_manager = std::make_shared<FakeDelegationToolManager>(agent.streaming_sub_agent());
  }
  // Static because it is called while the agent is still being constructed.
  static ScriptedAgentOptions options() {
    ScriptedAgentOptions o;
    o.base.tools = ToolList{tool("search")};
    return o;
  }
  ScriptedAgent agent;
};

// Registers the delegation agent before the remote ones, so the expected order can come only from
// the kind of tool and not from the order of the calls.
TEST_F(GraphAgentRegistration, ComposesRegularThenA2AThenDelegationThenMcpTools) {
  auto helper = std::make_shared<ScriptedAgent>("helper", ScriptedAgentOptions{});
  // Put directly into the collection, which rebuilds nothing. It reaches the resolved list with
  // the next registration.
  agent.tool_set().mcp_tools.push_back(tool("mcp_tool"));
  agent.register_delegation_agents({helper});
  agent.register_a2a_agents({card("remote_a"), card("remote_b")});
  EXPECT_EQ(names_of(agent.tool_set().resolved_tools),
            (std::vector<std::string>{"search", "remote_a", "remote_b", "delegate_to_helper", "mcp_tool"}));

  // A registration replaces the previous one of its kind.
  agent.register_a2a_agents({card("remote_c")});
  // Both earlier remote tools are gone, while the delegation tool keeps its place although it was
  // not registered again.
  EXPECT_EQ(names_of(agent.tool_set().resolved_tools),
            (std::vector<std::string>{"search", "remote_c", "delegate_to_helper", "mcp_tool"}));
  EXPECT_EQ(agent.graph_builds, 4);  // construction and three registrations
}

TEST_F(GraphAgentRegistration, AnEmptyRegistrationOnlyLogs) {
  LogCapture log(GRAPH_AGENT_LOGGER);
  agent.register_a2a_agents({card("remote_a")});
  // Read after the first registration, so only the two empty calls are measured.
  const int builds = agent.graph_builds;
  agent.register_a2a_agents({});
  agent.register_delegation_agents({});
  EXPECT_EQ(agent.graph_builds, builds);
  // An empty list does not mean "remove all": remote_a is still there.
  EXPECT_EQ(names_of(agent.tool_set().resolved_tools), (std::vector<std::string>{"search", "remote_a"}));
  EXPECT_TRUE(log.has("INFO Agent 'planner': No A2A agents to register"));
  EXPECT_TRUE(log.has("INFO Agent 'planner': No delegation agents to register"));
  EXPECT_TRUE(log.has("INFO Agent 'planner': Registered 1 A2A agents as tools"));
  EXPECT_TRUE(log.has("INFO Agent 'planner': Successfully rebuilt graph"));
}

TEST_F(GraphAgentRegistration, UpdatingRegularToolsKeepsTheOthers) {
  agent.register_a2a_agents({card("remote_a")});
  LogCapture log(GRAPH_AGENT_LOGGER);
  // The null entry is counted in the first message, which gives the size of the list passed in
  // (3), but not in the second, which gives the tools kept (2).
  agent.update_regular_tools({tool("alpha"), nullptr, tool("beta")});
  EXPECT_EQ(names_of(agent.tool_set().resolved_tools), (std::vector<std::string>{"alpha", "beta", "remote_a"}));
  EXPECT_TRUE(log.has("INFO Agent 'planner': Updating regular tools from 1 to 3"));
  EXPECT_TRUE(log.has("INFO Agent 'planner': Regular tools changed from 1 to 2"));
  EXPECT_TRUE(log.has("INFO Agent 'planner': Rebuilding graph with updated tools"));
  // Runs read the tools as one shared list: the same one while nothing changes.
  const std::shared_ptr<const ToolList> shared = agent.resolved_tools_snapshot();
  // Compares pointers rather than contents, so a fresh copy on each call would fail.
  EXPECT_EQ(agent.resolved_tools_snapshot(), shared);

  const int builds = agent.graph_builds;
  // A second capture is needed because the first already holds the rebuild message of the earlier
  // update.
  LogCapture quiet(GRAPH_AGENT_LOGGER);
  // With false the resolved list is still composed anew, and only the graph stays as it was.
  agent.update_regular_tools({tool("gamma")}, false);
  EXPECT_EQ(agent.graph_builds, builds);
  EXPECT_FALSE(quiet.has("INFO Agent 'planner': Rebuilding graph with updated tools"));
  EXPECT_EQ(names_of(agent.tool_set().resolved_tools), (std::vector<std::string>{"gamma", "remote_a"}));
  // A change is read at the next step; a run still holding the list before it keeps that list.
  EXPECT_EQ(names_of(*agent.resolved_tools_snapshot()), (std::vector<std::string>{"gamma", "remote_a"}));
  // The update made a new list instead of editing the shared one, so the older holder sees neither
  // the added nor the removed tools.
  EXPECT_EQ(names_of(*shared), (std::vector<std::string>{"alpha", "beta", "remote_a"}));
}

TEST_F(GraphAgentRegistration, AFailedRebuildKeepsThePreviousGraphAndNestsTheText) {
  auto before = agent.current_graph();
  // Set only now because the fixture's own construction has to build successfully.
  agent.fail_build = "boom";
  try {
    agent.register_a2a_agents({card("remote_a")});
    ADD_FAILURE() << "registered";
  } catch (const common::RuntimeError& e) {
    // Each layer puts its own text in front: define_graph throws "boom", the build adds its
    // prefix, then the rebuild adds another. The ValueError reaches the caller as a RuntimeError.
    EXPECT_EQ(std::string(e.what()),
              "Failed to rebuild graph for agent 'planner': Failed to build LangGraph for agent 'planner': boom");
  }
  EXPECT_EQ(agent.current_graph().node_names(), before.node_names());
  // The manager is filled before the build is tried, and the failure does not undo that.
  EXPECT_EQ(agent.a2a_tool_manager->get_tools().size(), 1u);  // the manager holds the new tools
}

TEST_F(GraphAgentRegistration, McpServersAreMergedOnceAndRebuild) {
  const int builds = agent.graph_builds;
  // Only the configuration is stored here, so neither server has to exist.
  agent.add_mcp_server(json::object{{"files", json::object{{"command", "files-server"}, {"transport", "stdio"}}},
                                    {"web", json::object{{"url", "http://127.0.0.1:1/mcp"}, {"transport", "sse"}}}});
  EXPECT_EQ(agent.mcp_config.size(), 2u);
  // Two servers in one call cause one rebuild, not two.
  EXPECT_EQ(agent.graph_builds, builds + 1);
  EXPECT_TRUE(agent.tool_set().mcp_tools.empty());  // fetched by runs
  // A known server name is refused even though its settings differ, and the refusal comes before
  // any rebuild.
  EXPECT_THROW(agent.add_mcp_server(json::object{{"files", json::object{{"command", "other"}}}}), common::KeyError);
  EXPECT_EQ(agent.graph_builds, builds + 1);
}

// ---- MCP tools fetched by runs ----

class GraphAgentMcpTools : public GraphAgentRegistration {
 protected:
  // Makes a new client each time, so `fetches` counts this call alone. Whatever the registration
  // throws comes out of run_blocking and reaches the test.
  void fetch(chat::Tools tools, std::function<void()> fail = nullptr) {
    client = std::make_shared<FakeMcpClient>(std::move(tools), std::move(fail));
    agent.mcp_client = client;
    aio::run_blocking([this] { return agent.tool_set().register_mcp_tools(client); });
  }
  std::shared_ptr<FakeMcpClient> client;
};

// The agent has no server configured, so the registration returns before it asks the client, even
// though the client has a tool to offer.
TEST_F(GraphAgentMcpTools, WithoutServersNothingIsFetched) {
  LogCapture log(GRAPH_AGENT_LOGGER);
  fetch({tool("lookup")});
  EXPECT_EQ(client->fetches, 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(GraphAgentMcpTools, NewNamesAreAddedAndTakenNamesSkipped) {
  agent.add_mcp_server(json::object{{"files", json::object{{"command", "files-server"}}}});
  // Checks the premise of the test: a space is fitted to an underscore, so the second and third
  // tools below end up with the same name.
  ASSERT_EQ(agent.name_preprocessor->sanitize_tool_name("lookup x"), "lookup_x");
  LogCapture log(GRAPH_AGENT_LOGGER);
  const int builds = agent.graph_builds;
  // "search" meets the regular tool and is skipped, "lookup x" is added under its fitted name, and
  // "lookup_x" then meets that one. One tool out of three remains.
  fetch({tool("search"), tool("lookup x"), tool("lookup_x")});
  EXPECT_EQ(names_of(agent.tool_set().mcp_tools), (std::vector<std::string>{"lookup_x"}));  // renamed by the rebuild
  EXPECT_EQ(names_of(agent.tool_set().resolved_tools), (std::vector<std::string>{"search", "lookup_x"}));
  EXPECT_EQ(agent.graph_builds, builds + 1);
  EXPECT_TRUE(log.has("WARNING Agent 'planner': MCP tool 'search' conflicts with an existing tool. Skipping."));
  EXPECT_TRUE(log.has("WARNING Agent 'planner': MCP tool 'lookup_x' conflicts with an existing tool. Skipping."));
  EXPECT_TRUE(log.has("INFO Agent 'planner': Added 1 new MCP tools to MCP collection."));

  // The next run finds every name taken and does not rebuild.
  fetch({tool("lookup x")});
  // The client offers a new object, but its fitted name is already taken by the tool of the first
  // fetch, so it does not count as new.
  EXPECT_EQ(agent.graph_builds, builds + 1);
  EXPECT_TRUE(log.has("INFO Agent 'planner': No new MCP tools were added (due to conflicts or empty initial list). "
                      "Graph not rebuilt via MCP registration."));
}

// Here a server is configured, so the fetch does take place and its empty answer is what stops the
// registration.
TEST_F(GraphAgentMcpTools, NoToolsChangesNothing) {
  agent.add_mcp_server(json::object{{"files", json::object{{"command", "files-server"}}}});
  LogCapture log(GRAPH_AGENT_LOGGER);
  const int builds = agent.graph_builds;
  fetch({});
  EXPECT_EQ(agent.graph_builds, builds);
  EXPECT_TRUE(log.has("WARNING No tools retrieved from MCP server. No changes made to agent tools."));
}

TEST_F(GraphAgentMcpTools, AValueErrorPassesAndOtherFailuresAreWrapped) {
  agent.add_mcp_server(json::object{{"files", json::object{{"command", "files-server"}}}});
  LogCapture log(GRAPH_AGENT_LOGGER);
  // The ValueError keeps its type and text and is logged on the way, so a caller can tell a bad
  // configuration from a failed connection.
  EXPECT_THROW(fetch({}, [] { throw common::ValueError("bad server"); }), common::ValueError);
  EXPECT_TRUE(log.has("ERROR Agent 'planner': Value error during MCP tool registration: bad server"));
  try {
    // A different exception type comes back as a RuntimeError with the original text behind a
    // prefix.
    fetch({}, [] { throw common::ConnectionError("unreachable"); });
    ADD_FAILURE() << "fetched";
  } catch (const common::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to register MCP tools: unreachable");
  }
  EXPECT_TRUE(log.has("ERROR Agent 'planner': Failed to register MCP tools: unreachable"));
}

}  // namespace
}  // namespace tarn_agents::testing
