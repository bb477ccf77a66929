// The run configuration of each tool call: effective metadata in five
// layers, the tool-output manager and call id, the parent step id.

#include <gtest/gtest.h>

#include "langgraph_react_agent_fakes.hpp"

namespace chat = tarn_agents::chat;
namespace graph = tarn_agents::graph;

namespace tarn_agents {
namespace {

using namespace testing;

// Opens the per-thread parent step map that a streaming run fills.
class ExposedAgent : public LangGraphReactAgent {
 public:
  using LangGraphReactAgent::LangGraphReactAgent;
  void register_parent(const std::string& thread_id, const std::string& call_id, const std::string& step_id) {
    step_book().link_tool_call(thread_id, call_id, step_id);
  }
};

std::shared_ptr<ExposedAgent> tool_config_agent_with(json::object tool_configs,
                                                     std::shared_ptr<ToolOutputManager> manager = nullptr) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("x")});
  return std::make_shared<ExposedAgent>(
      "configurer", "i",
      LangGraphReactAgentOptions{.model = invoker, .tool_output_manager = manager, .tool_configs = tool_configs});
}

graph::State state_with_metadata(std::optional<json::value> metadata,
                                 std::shared_ptr<ToolOutputManager> manager = nullptr) {
  graph::State state;
  state.set("messages", chat::Messages{chat::make_human_message("q", std::string("m1"))});
  if (metadata) state.set("metadata", *metadata);
  if (manager) state.set("tool_output_manager", manager);
  return state;
}

const json::object AGENT_DEFAULTS{{"timeout", 30},
                                  {"web_search", {{"max_results", 10}}},
                                  {"tool_configs", {{"web search", {{"max_results", 20}, {"lang", "en"}}}}}};
const json::object REQUEST{{"timeout", 5}, {"user_id", "u1"}, {"tool_configs", {{"web search", {{"max_results", 3}}}}}};

TEST(LangGraphReactAgentToolConfigTest, FiveLayers) {
  auto agent = tool_config_agent_with(AGENT_DEFAULTS);
  graph::State state = state_with_metadata(json::value(REQUEST));
  graph::Value metadata{json::value(REQUEST)};
  EXPECT_EQ(agent->tool_run_configs().resolve_tool_metadata("web_search", &metadata),
            (json::object{{"timeout", 5}, {"max_results", 3}, {"lang", "en"}, {"user_id", "u1"}}));
  EXPECT_EQ(agent->tool_run_configs().resolve_tool_metadata("other", &metadata), (json::object{{"timeout", 5}, {"user_id", "u1"}}));

  chat::RunConfig base = config_for_thread("t");
  base.metadata = {{"trace", "x"}, {"timeout", 99}};
  chat::RunConfig tool_config = agent->tool_run_configs().create_enhanced_tool_config(base, state, "web_search", "c1");
  EXPECT_EQ(tool_config.metadata,
            (json::object{{"trace", "x"}, {"timeout", 5}, {"max_results", 3}, {"lang", "en"}, {"user_id", "u1"}}));
  EXPECT_EQ(base.metadata, (json::object{{"trace", "x"}, {"timeout", 99}}));
}

TEST(LangGraphReactAgentToolConfigTest, LayerRules) {
  struct Case {
    std::string name;
    json::object agent_defaults;
    std::optional<json::value> request;
    std::string tool;
    json::object expected;
  };
  const std::vector<Case> cases = {
      {"a flat record default applies to no tool", {{"settings", {{"a", 1}}}}, std::nullopt, "web_search", {}},
      {"a flat record default under the tool's name applies",
       {{"web_search", {{"a", 1}}}},
       std::nullopt,
       "web_search",
       {{"a", 1}}},
      {"a direct record under the unsanitised name does not apply", {{"web search", {{"a", 1}}}}, std::nullopt,
       "web_search", {}},
      {"request record values reach every tool", {}, json::object{{"ctx", {{"a", 1}}}}, "any",
       {{"ctx", {{"a", 1}}}}},
      {"request holding only per-tool records adds nothing for others", {},
       json::object{{"tool_configs", {{"web search", {{"a", 1}}}}}}, "other", {}},
      {"request metadata that is no map is skipped", {{"x", 1}}, json::value("text"), "t", {{"x", 1}}},
      {"a request per-tool entry that is no record is skipped", {}, json::object{{"tool_configs", {{"t", 5}}}}, "t",
       {}},
      {"the later of two keys sanitising alike wins", {},
       json::object{{"tool_configs", {{"web search", {{"a", 1}}}, {"web_search", {{"a", 2}}}}}}, "web_search",
       {{"a", 2}}},
      {"empty everywhere", {}, json::object{}, "t", {}},
  };
  for (const auto& c : cases) {
    auto agent = tool_config_agent_with(c.agent_defaults);
    std::optional<graph::Value> metadata;
    if (c.request) metadata = graph::Value(*c.request);
    EXPECT_EQ(agent->tool_run_configs().resolve_tool_metadata(c.tool, metadata ? &*metadata : nullptr), c.expected) << c.name;
  }
}

TEST(LangGraphReactAgentToolConfigTest, EmptyEffectiveMetadataLeavesTheBase) {
  auto agent = tool_config_agent_with({});
  chat::RunConfig base = config_for_thread("t");
  base.metadata = {{"keep", 1}};
  EXPECT_EQ(agent->tool_run_configs().create_tool_config(base, state_with_metadata(json::value(json::object())), "t").metadata,
            (json::object{{"keep", 1}}));
  // Without a tool name the state metadata is taken whole.
  EXPECT_EQ(agent->tool_run_configs().create_tool_config(base, state_with_metadata(json::value(REQUEST))).metadata.at("tool_configs"),
            REQUEST.at("tool_configs"));
}

TEST(LangGraphReactAgentToolConfigTest, ManagerAndCallIdNeedBothManagers) {
  auto manager = std::make_shared<ToolOutputManager>();
  chat::RunConfig base = config_for_thread("t");
  auto with = tool_config_agent_with({}, manager);
  auto without = tool_config_agent_with({});
  chat::RunConfig both = with->tool_run_configs().create_enhanced_tool_config(base, state_with_metadata(std::nullopt, manager), "t", "c1");
  EXPECT_EQ(tool_output_manager_of(both), manager);
  EXPECT_EQ(call_id_of(both), "c1");
  EXPECT_FALSE(call_id_of(with->tool_run_configs().create_enhanced_tool_config(base, state_with_metadata(std::nullopt), "t", "c1")));
  EXPECT_FALSE(
      call_id_of(without->tool_run_configs().create_enhanced_tool_config(base, state_with_metadata(std::nullopt, manager), "t", "c1")));
}

TEST(LangGraphReactAgentToolConfigTest, ParentStepIdsPerCall) {
  auto agent = tool_config_agent_with({{"tool_configs", {{"a", {{"which", "a"}}}, {"b", {{"which", "b"}}}}}});
  agent->register_parent("t", "c1", "a_start_001");
  agent->register_parent("t", "c2", "b_start_002");
  chat::RunConfig base = config_for_thread("t");
  graph::State state = state_with_metadata(std::nullopt);

  chat::RunConfig first = agent->tool_run_configs().create_enhanced_tool_config(base, state, "a", "c1");
  chat::RunConfig second = agent->tool_run_configs().create_enhanced_tool_config(base, state, "b", "c2");
  EXPECT_EQ(parent_step_id_of(first), "a_start_001");
  EXPECT_EQ(first.configurable, (json::object{{"thread_id", "t"}, {"parent_step_id", "a_start_001"}}));
  EXPECT_EQ(first.metadata, (json::object{{"which", "a"}}));
  EXPECT_EQ(second.configurable.at("parent_step_id"), json::value("b_start_002"));
  EXPECT_EQ(second.metadata, (json::object{{"which", "b"}}));
  EXPECT_EQ(base.configurable, (json::object{{"thread_id", "t"}}));
  EXPECT_TRUE(base.metadata.empty());

  chat::RunConfig unknown = agent->tool_run_configs().create_enhanced_tool_config(base, state, "a", "c9");
  EXPECT_FALSE(parent_step_id_of(unknown));
  EXPECT_EQ(unknown.configurable, base.configurable);

  chat::RunConfig keyless;
  keyless.configurable["other"] = 1;
  EXPECT_FALSE(parent_step_id_of(agent->tool_run_configs().create_enhanced_tool_config(keyless, state, "a", "c1")));
}

}  // namespace
}  // namespace tarn_agents
