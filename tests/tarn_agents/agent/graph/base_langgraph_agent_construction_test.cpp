// Construction of a graph agent: tool resolution, configuration injection,
// names fitted to the provider, the first graph build, memory settings and
// hooks, and the operation mode.

#include "base_langgraph_agent_fixtures.hpp"

#include <boost/json/serialize.hpp>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

namespace tarn_agents::testing {
namespace {

ScriptedAgentOptions with_tools(ToolList tools) {
  ScriptedAgentOptions options;
  options.base.tools = std::move(tools);
  return options;
}

TEST(GraphAgentConstruction, AcceptsToolsOnlySkippingNoneWithAWarning) {
  LogCapture log(GRAPH_AGENT_LOGGER);
  auto search = tool("search");
  auto calc = tool("calc");
  ToolList given{search, nullptr, calc, search};
  ScriptedAgent agent("planner", with_tools(given));

  EXPECT_EQ(agent.tool_set().regular_tools, (ToolList{search, calc, search}));  // repeats are kept
  EXPECT_EQ(agent.tool_set().resolved_tools, agent.tool_set().regular_tools);
  EXPECT_TRUE(agent.tool_set().mcp_tools.empty());
  EXPECT_TRUE(log.has("WARNING Agent 'planner': Tool None is not a LangChain BaseTool, skipping"));
  EXPECT_TRUE(log.has("INFO Agent 'planner': Resolved 3 regular tools for LangGraph"));
  EXPECT_TRUE(log.has("INFO Agent 'planner': Successfully compiled LangGraph with 3 total tools"));

  // The lists are the agent's own; the tools are shared.
  given.clear();
  agent.tool_set().resolved_tools.push_back(tool("extra"));
  EXPECT_EQ(agent.tool_set().regular_tools.size(), 3u);
  EXPECT_EQ(agent.tools.size(), 4u);
}

TEST(GraphAgentConstruction, WithoutToolsStillBuildsTheGraph) {
  ScriptedAgent agent("empty", {});
  EXPECT_TRUE(agent.tools.empty());
  EXPECT_TRUE(agent.tool_set().resolved_tools.empty());
  EXPECT_EQ(agent.graph_builds, 1);
  EXPECT_FALSE(agent.current_graph().empty());
  EXPECT_EQ(agent.thread_id_key, "thread_id");
  EXPECT_EQ(agent.description, agent.instruction);
}

TEST(GraphAgentConstruction, ToolNamesAreFittedToTheProviderInPlace) {
  auto odd = tool("get weather!");
  ScriptedAgent agent("planner", with_tools({odd}));
  const std::string expected = agent.name_preprocessor->sanitize_tool_name("get weather!");
  ASSERT_NE(expected, "get weather!");
  EXPECT_EQ(odd->name, expected);  // the application's own object bears the new name
  EXPECT_EQ(agent.tool_set().resolved_tools.front()->name, expected);
}

TEST(GraphAgentConstruction, InjectsConfigurationOnceAndAppliesTheAgentDefault) {
  LogCapture log(GRAPH_AGENT_LOGGER);
  auto schema = units_schema();
  auto weather = std::make_shared<ConfigurableTool>("weather", schema);
  auto plain = tool("plain");
  ScriptedAgentOptions options = with_tools({weather, plain});
  options.base.tool_configs = json::object{{"weather", json::object{{"units", "metric"}}}, {"plain", json::object{}}};
  ScriptedAgent first("first", options);

  EXPECT_TRUE(has_injected_config(*weather));
  EXPECT_FALSE(has_injected_config(*plain));
  ASSERT_TRUE(has_tool_config(*weather));
  EXPECT_EQ(get_default_config(*weather)->values.at("units"), "metric");
  EXPECT_TRUE(log.has("INFO Agent 'first': Auto-injected config capabilities into tool 'weather'"));
  EXPECT_TRUE(log.has("INFO Agent 'first': Configured tool 'weather' with agent defaults: {'units': 'metric'}"));

  // A tool injected before is neither injected again nor given this agent's default.
  ScriptedAgentOptions second_options = with_tools({weather});
  second_options.base.tool_configs = json::object{{"weather", json::object{{"units", "imperial"}}}};
  ScriptedAgent second("second", second_options);
  EXPECT_EQ(get_default_config(*weather)->values.at("units"), "metric");
  EXPECT_FALSE(log.has_containing("Agent 'second': Auto-injected"));
}

TEST(GraphAgentConstruction, AFailingAgentDefaultIsLoggedAndTheToolKept) {
  LogCapture log(GRAPH_AGENT_LOGGER);
  auto weather = std::make_shared<ConfigurableTool>("weather", units_schema());
  ScriptedAgentOptions options = with_tools({weather});
  options.base.tool_configs = json::object{{"weather", json::object{}}};  // applied, and refused by the schema
  ScriptedAgent agent("planner", options);
  EXPECT_EQ(agent.tool_set().regular_tools.size(), 1u);
  EXPECT_FALSE(has_tool_config(*weather));
  EXPECT_TRUE(log.has("WARNING Agent 'planner': Failed to configure tool 'weather': units: field required"));
}

TEST(GraphAgentConstruction, AFailedGraphBuildFailsTheConstruction) {
  LogCapture log(GRAPH_AGENT_LOGGER);
  ScriptedAgentOptions options;
  options.fail_build = "no entry point";
  try {
    ScriptedAgent broken("broken", options);
    ADD_FAILURE() << "constructed";
  } catch (const common::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to build LangGraph for agent 'broken': no entry point");
    EXPECT_TRUE(e.cause());
  }
  EXPECT_TRUE(log.has("ERROR Agent 'broken': Failed to build LangGraph: no entry point"));
}

TEST(GraphAgentConstruction, RefusesAForwardedArgumentGivenTwice) {
  for (const char* key : {"name", "instruction", "description", "model", "tools"}) {
    ScriptedAgentOptions options;
    options.base.kwargs = json::object{{key, "again"}};
    EXPECT_THROW(ScriptedAgent("twice", options), common::TypeError) << key;
  }
  ScriptedAgentOptions options;
  options.base.kwargs = json::object{{"unheard_of", 1}};
  EXPECT_NO_THROW(ScriptedAgent("fine", options));
}

TEST(GraphAgentConstruction, OperationModeIsSetInTheCallersContext) {
  ScriptedAgent agent("planner", {});
  aio::Context context;
  aio::Context before_call(context);
  EXPECT_EQ(OPERATION_MODE_CVAR.get(context), "parallel");
  agent.set_operation_mode("sequential", context);
  aio::Context after_call(context);
  EXPECT_EQ(OPERATION_MODE_CVAR.get(context), "sequential");
  EXPECT_EQ(OPERATION_MODE_CVAR.get(after_call), "sequential");
  EXPECT_EQ(OPERATION_MODE_CVAR.get(before_call), "parallel");
  for (const char* bad : {"Sequential", "", "serial"}) {
    try {
      agent.set_operation_mode(bad, context);
      ADD_FAILURE() << bad;
    } catch (const common::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid operation mode: " + std::string(bad) + ". Must be 'parallel' or 'sequential'");
    }
  }
  EXPECT_EQ(OPERATION_MODE_CVAR.get(context), "sequential");
}

// ---- memory settings and hooks ----

TEST(GraphAgentMemory, SettingsComeFromTheFurtherArguments) {
  ScriptedAgent plain("planner", {});
  EXPECT_EQ(plain.agent_memory().memory, nullptr);
    EXPECT_EQ(plain.agent_memory().memory_agent_id, "agent-aa26da04d9dff0637da55bc215b8171aef711892b642ad2b9546f101d3b0b156");
  EXPECT_EQ(plain.agent_memory().memory_retrieval_limit, 5);
  EXPECT_EQ(plain.agent_memory().memory_max_chars, 1500);

  auto memory = std::make_shared<FakeMemory>();
  FakeMemoryBackend backend(memory);
  ScriptedAgentOptions options;
  options.base.kwargs = json::object{{"memory_backend", "fake"}, {"agent_id", 7}, {"memory_namespace", "team-a"},
                                     {"memory_retrieval_limit", " 7 "}};
  ScriptedAgent agent("planner", options);
  EXPECT_EQ(agent.agent_memory().memory, memory);
    EXPECT_EQ(agent.agent_memory().memory_agent_id, "7");
  ASSERT_EQ(backend.options.size(), 1u);
  EXPECT_EQ(backend.options[0], (json::object{{"limit", 7}, {"max_chars", 1500}, {"namespace", "team-a"}}));
}

TEST(GraphAgentMemory, EmptySettingsLeaveMemoryOffOrTheNamespaceOut) {
  auto memory = std::make_shared<FakeMemory>();
  FakeMemoryBackend backend(memory);
  const json::value empties[] = {nullptr, false, 0, 0.0, "", json::array{}, json::object{}};
  for (const auto& empty : empties) {
    SCOPED_TRACE(json::serialize(empty));
    ScriptedAgentOptions off;
    off.base.kwargs = json::object{{"memory_backend", empty}};
    ScriptedAgent agent("planner", off);  // no factory call, so no "Unknown memory backend"
    EXPECT_EQ(agent.agent_memory().memory, nullptr);
    EXPECT_FALSE(agent.agent_memory().memory_backend);

    ScriptedAgentOptions no_namespace;
    no_namespace.base.kwargs = json::object{{"memory_backend", "fake"}, {"memory_namespace", empty}};
    ScriptedAgent with_memory("planner", no_namespace);
    EXPECT_EQ(with_memory.agent_memory().memory, memory);
    EXPECT_EQ(backend.options.back(), (json::object{{"limit", 5}, {"max_chars", 1500}}));
  }
  EXPECT_EQ(backend.options.size(), std::size(empties));
}

TEST(GraphAgentMemory, BadSettingsFailTheConstruction) {
  ScriptedAgentOptions not_a_number;
  not_a_number.base.kwargs = json::object{{"memory_retrieval_limit", "seven"}};
  EXPECT_THROW(ScriptedAgent("a", not_a_number), common::ValueError);

  ScriptedAgentOptions unknown;
  unknown.base.kwargs = json::object{{"memory_backend", "nope"}};
  try {
    ScriptedAgent agent("a", unknown);
    ADD_FAILURE() << "constructed";
  } catch (const common::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown memory backend: nope");
  }
}

class GraphAgentMemoryHooks : public ::testing::Test {
 protected:
  GraphAgentMemoryHooks() : backend(memory) {}
  ScriptedAgent make() {
    ScriptedAgentOptions options;
    options.base.kwargs = json::object{{"memory_backend", "fake"}, {"agent_id", "scope"}};
    return ScriptedAgent("planner", options);
  }
  std::shared_ptr<FakeMemory> memory = std::make_shared<FakeMemory>();
  FakeMemoryBackend backend;
};

TEST_F(GraphAgentMemoryHooks, HitsArePutInFrontOfTheQuery) {
  auto agent = make();
  EXPECT_EQ(agent.agent_memory().augment_query("weather?").first, "weather?");  // no hits
  memory->hits = json::array{json::object{{"memory", "likes rain"}}};
  auto [query, hits] = agent.agent_memory().augment_query("weather?", "alice");
  EXPECT_EQ(query, "<RELEVANT_MEMORY>\n- 1 hits\n</RELEVANT_MEMORY>\n\nweather?");
  EXPECT_EQ(hits.size(), 1u);
  EXPECT_EQ(memory->searches.back().user_id, "alice");
  EXPECT_EQ(memory->searches.back().limit, 5);

  memory->offered.erase("format_hits");  // found, but cannot be put in front
  EXPECT_EQ(agent.agent_memory().augment_query("weather?").first, "weather?");
  EXPECT_EQ(memory->searches.back().user_id, "scope");
}

TEST_F(GraphAgentMemoryHooks, AFailingSearchLeavesTheQuery) {
  auto agent = make();
  LogCapture log(GRAPH_AGENT_LOGGER);
  memory->search_error = "service down";
  EXPECT_EQ(agent.agent_memory().augment_query("weather?").first, "weather?");
  EXPECT_TRUE(log.has("DEBUG Memory: search ignored error: service down"));
}

TEST_F(GraphAgentMemoryHooks, SavesWithPreviewsAndWarnsWithoutASaveOperation) {
  auto agent = make();
  LogCapture log(GRAPH_AGENT_LOGGER);
  const std::string fifty(50, 'q'), fifty_one(51, 'a');
  agent.agent_memory().save_interaction(fifty, fifty_one, "");
  ASSERT_EQ(memory->saves.size(), 1u);
  EXPECT_EQ(memory->saves[0].user_id, "scope");
  EXPECT_TRUE(log.has("INFO Memory: Saving interaction for user_id='scope' - User: '" + fifty + "' AI: '" +
                      std::string(50, 'a') + "...'"));

  agent.agent_memory().save_interaction("question", "", "bob");
  EXPECT_TRUE(log.has("DEBUG Memory: Skipping save_interaction - memory disabled or empty text"));
  EXPECT_EQ(memory->saves.size(), 1u);

  memory->offered.clear();
  agent.agent_memory().save_interaction("question", "answer", "bob");
  EXPECT_TRUE(log.has("WARNING Memory: save_interaction method NOT available on memory adapter (type: FakeMemory)"));
}

}  // namespace
}  // namespace tarn_agents::testing
