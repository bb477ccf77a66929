// The tool node and the single tool call: concurrent calls folded in
// completion order, the state update, references to stored outputs,
// automatic storage, reference records and error texts.

#include <gtest/gtest.h>

#include "langgraph_react_agent_fakes.hpp"

#include "tarn_agents/storage/providers/memory.hpp"

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents {
namespace {

using namespace testing;

json::object usage(int in, int out) {
  return {{"input_tokens", in}, {"output_tokens", out}, {"total_tokens", in + out}};
}

// A node visit: the state's last message asks for `calls`.
graph::State tool_visit(LangGraphReactAgent& agent, chat::Messages messages, chat::RunConfig config = {},
                        std::optional<json::value> metadata = std::nullopt,
                        std::shared_ptr<ToolOutputManager> manager = nullptr) {
  graph::State state;
  state.set("messages", std::move(messages));
  if (metadata) state.set("metadata", *metadata);
  if (manager) state.set("tool_output_manager", manager);
  return aio::run_blocking([&] { return agent.tool_node()(state, config); });
}

std::vector<std::string> texts(const graph::State& update) {
  std::vector<std::string> out;
  for (const auto& m : update.get<chat::Messages>("messages")) out.push_back(m->text());
  return out;
}

std::shared_ptr<LangGraphReactAgent> tool_node_agent_with(ToolList tools,
                                                          std::shared_ptr<ToolOutputManager> manager = nullptr,
                                                          std::optional<json::object> tool_configs = std::nullopt) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("done")});
  return std::make_shared<LangGraphReactAgent>(
      "tooler", "i",
      LangGraphReactAgentOptions{
          .model = invoker, .tools = std::move(tools), .tool_output_manager = manager, .tool_configs = tool_configs});
}

TEST(LangGraphReactAgentToolNodeTest, CallsRunConcurrentlyAndFoldInCompletionOrder) {
  auto fast_done = std::make_shared<bool>(false);
  auto slow = make_tool("slow", [fast_done](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
    // Finishes only after the other call has finished (and its result has
    // been handed over): it can, only if the calls overlap.
    for (int i = 0; i < 10000 && !*fast_done; ++i) co_await aio::yield_now();
    for (int i = 0; i < 100; ++i) co_await aio::yield_now();
    co_return chat::Command{{{"result", *fast_done ? "slow" : "not concurrent"},
                             {"artifacts", json::array{json::object{{"name", "s"}}}},
                             {"usage_metadata", usage(1, 2)}}};
  });
  auto fast = make_tool("fast", [fast_done](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
    *fast_done = true;
    co_return chat::Command{{{"result", "fast"},
                             {"artifacts", json::array{json::object{{"name", "f"}}}},
                             {"usage_metadata", usage(10, 20)}}};
  });
  auto agent = tool_node_agent_with({slow, fast});
  graph::State state;
  state.set("messages", chat::Messages{ai_calls({{"c1", "slow", {}}, {"c2", "fast", {}}})});
  state.set("artifacts", json::array{json::object{{"name", "earlier"}}});
  chat::RunConfig config = config_for_thread("t");
  graph::State update = aio::run_blocking([&] { return agent->tool_node()(state, config); });

  EXPECT_EQ(texts(update), (std::vector<std::string>{"fast", "slow"}));
  EXPECT_EQ(update.get<chat::Messages>("messages")[0]->tool_call_id, "c2");
  EXPECT_EQ(update.get<json::value>("artifacts"),
            json::value(json::array{json::object{{"name", "earlier"}}, json::object{{"name", "f"}},
                                    json::object{{"name", "s"}}}));
  EXPECT_EQ(update.get<json::value>("total_usage"), json::value(usage(11, 22)));
  EXPECT_EQ(update.get<chat::Messages>("messages")[0]->response_metadata.at("usage_metadata"), usage(10, 20));
  EXPECT_EQ(update.keys(), (std::vector<std::string>{"messages", "artifacts", "total_usage"}));
}

TEST(LangGraphReactAgentToolNodeTest, EmptyUpdates) {
  auto tool = RecordingTool("t", "x").tool;
  auto with_tools = tool_node_agent_with({tool});
  auto without_tools = tool_node_agent_with({});
  auto calls = ai_calls({{"c1", "t", {}}});
  EXPECT_TRUE(tool_visit(*without_tools, {calls}).empty());
  EXPECT_TRUE(tool_visit(*with_tools, {}).empty());
  EXPECT_TRUE(tool_visit(*with_tools, {calls, chat::make_human_message("h")}).empty());
  EXPECT_TRUE(tool_visit(*with_tools, {chat::make_ai_message("no calls")}).empty());
  graph::State no_messages;
  chat::RunConfig config;
  EXPECT_TRUE(aio::run_blocking([&] { return with_tools->tool_node()(no_messages, config); }).empty());
}

TEST(LangGraphReactAgentToolNodeTest, EveryCallIsAnswered) {
  auto first = RecordingTool("dup", "first");
  auto second = RecordingTool("dup", "second");
  auto failing = make_tool("failing", [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
    throw common::ValueError("boom");
    co_return "never";
  });
  auto agent = tool_node_agent_with({first.tool, second.tool, failing});
  graph::State update = tool_visit(*agent, {ai_calls({{"c1", "nope", {}}})});
  EXPECT_EQ(texts(update), (std::vector<std::string>{"Error: Tool 'nope' not found."}));
  EXPECT_EQ(update.get<chat::Messages>("messages")[0]->tool_calls_record->at("time"), json::value(0.0));
  EXPECT_EQ(update.get<json::value>("artifacts"), json::value(json::array()));
  EXPECT_FALSE(update.contains("total_usage"));

  EXPECT_EQ(texts(tool_visit(*agent, {ai_calls({{"c2", "dup", {}}})})), (std::vector<std::string>{"second"}));
  EXPECT_EQ(texts(tool_visit(*agent, {ai_calls({{"c3", "failing", {}}})}, config_for_thread("t"))),
            (std::vector<std::string>{"Error executing tool 'failing': boom"}));
}

TEST(LangGraphReactAgentToolNodeTest, BatchMetadataIsLaidOverTheRequestMetadata) {
  auto done_a = std::make_shared<bool>(false);
  auto a = make_tool("a", [done_a](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
    *done_a = true;
    co_return chat::Command{{{"result", "a"}, {"metadata", {{"x", 1}}}}};
  });
  auto b = make_tool("b", [done_a](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
    for (int i = 0; i < 10000 && !*done_a; ++i) co_await aio::yield_now();
    for (int i = 0; i < 100; ++i) co_await aio::yield_now();
    co_return chat::Command{{{"result", "b"}, {"metadata", {{"x", 2}, {"y", 3}, {"previous_step_ids", {"s"}}}}}};
  });
  auto agent = tool_node_agent_with({a, b});
  json::object request{{"user_id", "u1"}, {"tool_configs", {{"a", {{"k", 1}}}}}, {"x", 0}};
  graph::State update = tool_visit(*agent, {ai_calls({{"c1", "b", {}}, {"c2", "a", {}}})}, config_for_thread("t"),
                                   json::value(request));
  EXPECT_EQ(update.get<json::value>("metadata"),
            json::value(json::object{{"user_id", "u1"}, {"tool_configs", {{"a", {{"k", 1}}}}}, {"x", 2}, {"y", 3}}));

  auto only_steps = make_tool("steps", [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
    co_return chat::Command{{{"result", "s"}, {"metadata", {{"previous_step_ids", {"s1"}}}}}};
  });
  auto steps_agent = tool_node_agent_with({only_steps});
  EXPECT_FALSE(tool_visit(*steps_agent, {ai_calls({{"c", "steps", {}}})}).contains("metadata"));
}

TEST(LangGraphReactAgentToolNodeTest, ACallWithoutIdGetsOne) {
  auto manager = std::make_shared<ToolOutputManager>();
  auto tool = RecordingTool("t", "stored value");
  tool.tool->store_final_output = true;
  auto agent = tool_node_agent_with({tool.tool}, manager);
  graph::State update = tool_visit(*agent, {ai_calls({chat::ToolCall{std::nullopt, "t", {}}})},
                                   config_for_thread("t1"), std::nullopt, manager);
  const std::string id = update.get<chat::Messages>("messages")[0]->tool_call_id;
  ASSERT_EQ(id.size(), 18u);
  EXPECT_TRUE(id.starts_with("tool_call_"));
  EXPECT_EQ(call_id_of(*tool.config), id);
  EXPECT_EQ(tool_output_manager_of(*tool.config), manager);
  auto stored = manager->get_output(id, "t1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, json::value("stored value"));
  EXPECT_EQ(stored->agent_name, "tooler");
}

TEST(LangGraphReactAgentToolNodeTest, ReferencesAreResolvedFromTheThread) {
  auto manager = std::make_shared<ToolOutputManager>();
  manager->store_output({.call_id = "prev", .tool_name = "fetch", .data = json::object{{"rows", {1, 2}}},
                         .thread_id = "t1"});
  auto tool = RecordingTool("use", "used");
  tool.tool->store_final_output = true;
  auto agent = tool_node_agent_with({tool.tool}, manager);
  json::object args{{"data", "$tool_output.prev"}, {"nested", json::array{"$tool_output.prev"}}};
  graph::State update = tool_visit(*agent, {ai_calls({{"c1", "use", args}})}, config_for_thread("t1"), std::nullopt,
                                   manager);
  EXPECT_EQ(texts(update), (std::vector<std::string>{"used"}));
  EXPECT_EQ(*tool.args, (json::object{{"data", {{"rows", {1, 2}}}}, {"nested", json::array{{{"rows", {1, 2}}}}}}));
  // The record keeps the arguments as the model wrote them; the store the resolved ones.
  EXPECT_EQ(update.get<chat::Messages>("messages")[0]->tool_calls_record->at("args"), json::value(args));
  EXPECT_EQ(manager->get_output("c1", "t1")->tool_args.at("data"), json::value(json::object{{"rows", {1, 2}}}));

  *tool.args = {};
  graph::State missing = tool_visit(*agent, {ai_calls({{"c2", "use", {{"data", "$tool_output.gone"}}}})},
                                    config_for_thread("t1"), std::nullopt, manager);
  EXPECT_EQ(texts(missing),
            (std::vector<std::string>{"Reference error in tool 'use': Tool output not found for call ID: gone in thread "
                                      "t1 | Reference: $tool_output.gone | Call ID: gone"}));
  EXPECT_TRUE(tool.args->empty());
  EXPECT_FALSE(manager->get_output("c2", "t1"));
}

TEST(LangGraphReactAgentToolNodeTest, ManagementNeedsBothManagers) {
  auto manager = std::make_shared<ToolOutputManager>();
  manager->store_output({.call_id = "prev", .tool_name = "fetch", .data = "value", .thread_id = "t1"});
  auto tool = RecordingTool("use", "out");
  tool.tool->store_final_output = true;
  json::object args{{"data", "$tool_output.prev"}};

  auto agent_without = tool_node_agent_with({tool.tool});
  tool_visit(*agent_without, {ai_calls({{"c1", "use", args}})}, config_for_thread("t1"), std::nullopt, manager);
  EXPECT_EQ(*tool.args, args);
  EXPECT_FALSE(manager->get_output("c1", "t1"));
  EXPECT_FALSE(tool_output_manager_of(*tool.config));

  auto agent_with_manager = tool_node_agent_with({tool.tool}, manager);
  tool_visit(*agent_with_manager, {ai_calls({{"c2", "use", args}})}, config_for_thread("t1"));
  EXPECT_EQ(*tool.args, args);
  EXPECT_FALSE(manager->get_output("c2", "t1"));

  // A thread with nothing stored passes references on as text.
  tool_visit(*agent_with_manager, {ai_calls({{"c3", "use", args}})}, config_for_thread("empty"), std::nullopt,
             manager);
  EXPECT_EQ(*tool.args, args);
}

TEST(LangGraphReactAgentToolNodeTest, StorableData) {
  struct Case {
    chat::ToolOutput output;
    json::value stored;
  };
  const std::vector<Case> cases = {
      {json::value(json::object{{"result", "r"}, {"x", 1}}), "r"},
      {json::value(json::object{{"result", nullptr}}), nullptr},
      {json::value(json::object{{"x", 1}}), json::object{{"x", 1}}},
      {chat::Command{{{"artifacts", json::array()}}}, json::object{{"artifacts", json::array()}}},
      {chat::Command{{{"result", 5}}}, 5},
      {"text", "text"},
      {json::value(json::array{1}), "[1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(storable_tool_output(c.output), c.stored);

  auto manager = std::make_shared<ToolOutputManager>();
  auto none = RecordingTool("none", json::value(nullptr));
  none.tool->store_final_output = true;
  auto agent = tool_node_agent_with({none.tool}, manager);
  tool_visit(*agent, {ai_calls({{"c1", "none", {}}})}, config_for_thread("t"), std::nullopt, manager);
  EXPECT_FALSE(manager->has_outputs("t"));
}

// A tool answering with a state update that supplies `messages`.
std::shared_ptr<chat::StructuredTool> replying_tool(json::array messages) {
  return make_tool("reply", [messages](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
    co_return chat::Command{{{"messages", messages}}};
  });
}

TEST(LangGraphReactAgentToolNodeTest, SuppliedMessageRecordsWithoutResponseMetadataAreTaken) {
  json::array records{json::object{{"type", "ai"}, {"content", "first"}},
                      json::object{{"type", "ai"},
                                   {"content", "second"},
                                   {"response_metadata", json::object{{"usage_metadata", usage(1, 2)}}}},
                      json::object{{"type", "tool"}, {"content", "third"}, {"tool_call_id", "c1"},
                                   {"response_metadata", nullptr}}};
  auto agent = tool_node_agent_with({replying_tool(records)});
  graph::State update = tool_visit(*agent, {ai_calls({{"c1", "reply", {}}})}, config_for_thread("t"));
  EXPECT_EQ(texts(update), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(update.get<json::value>("total_usage"), json::value(usage(1, 2)));
}

TEST(LangGraphReactAgentToolNodeTest, SuppliedMessagesThatAreNoMessagesFailTheCallNotTheRun) {
  struct Case {
    std::string name;
    json::value item;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a text", "hello", "messages.0: must be a message record, not str"},
      {"a record without a type", json::object{{"role", "assistant"}, {"content", "hi"}},
       "messages.0: type: must be a message type text"},
      {"a record whose response metadata is no map",
       json::object{{"type", "tool"}, {"content", "x"}, {"tool_call_id", "c1"}, {"response_metadata", "none"}},
       "messages.0: response_metadata: must be an object"},
  };
  for (const auto& c : cases) {
    json::array records{c.item};
    auto agent = tool_node_agent_with({replying_tool(records)});
    graph::State update = tool_visit(*agent, {ai_calls({{"c1", "reply", {}}})}, config_for_thread("t"));
    const auto& messages = update.get<chat::Messages>("messages");
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_TRUE(messages[0]->is_tool()) << c.name;
    EXPECT_EQ(messages[0]->tool_call_id, "c1") << c.name;
    EXPECT_EQ(messages[0]->text(), "Error executing tool 'reply': " + c.error) << c.name;
    EXPECT_FALSE(update.contains("total_usage")) << c.name;
  }
}

// Runs the agent's graph directly, as the caller's code would.
using GraphRunner = std::function<void(LangGraphReactAgent&, graph::State)>;

graph::State invoke_graph(LangGraphReactAgent& agent, graph::State input, chat::RunConfig config = {}) {
  return aio::run_blocking([&] { return agent.current_graph().ainvoke(std::move(input), std::move(config)); });
}

void stream_graph_events(LangGraphReactAgent& agent, graph::State input) {
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto events = agent.current_graph().astream_events(std::move(input));
    while (co_await events.next()) {
    }
  });
}

TEST(LangGraphReactAgentToolNodeTest, AGraphRunWithoutConfigurationKeepsItsStoredOutputs) {
  const std::vector<std::pair<std::string, GraphRunner>> runners = {
      {"invoked", [](LangGraphReactAgent& agent, graph::State input) { invoke_graph(agent, std::move(input)); }},
      {"streaming events", stream_graph_events}};
  for (const auto& [name, run] : runners) {
    auto manager = std::make_shared<ToolOutputManager>();
    auto fetch = make_tool("fetch", [](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
      co_return "the data";
    });
    fetch->store_final_output = true;
    // Only the arguments are kept: a kept configuration would hold the run's
    // event sink beyond the run.
    auto used_args = std::make_shared<json::object>();
    auto use = make_tool("use", [used_args](json::object args, const chat::RunConfig&)
                                    -> aio::awaitable<chat::ToolOutput> {
      *used_args = std::move(args);
      co_return "used";
    });
    auto invoker = std::make_shared<ScriptedInvoker>(std::vector{
        call_answer({{"call_a", "fetch", {}}}), call_answer({{"call_b", "use", {{"input", "$tool_output.call_a"}}}}),
        text_answer("done")});
    LangGraphReactAgent agent("direct", "i",
                              {.model = invoker, .tools = ToolList{fetch, use}, .tool_output_manager = manager});
    run(agent, react_graph_input(json::value("q"), RunArgs{}, agent.tool_output_manager));
    // The second call found what the first stored, in the same thread.
    EXPECT_EQ(*used_args, (json::object{{"input", "the data"}})) << name;
    EXPECT_EQ(invoker->sent.size(), 3u) << name;
  }
}

TEST(LangGraphReactAgentToolNodeTest, AGraphRunWhoseConfigurationNamesNoThreadFails) {
  auto manager = std::make_shared<ToolOutputManager>();
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("done")});
  LangGraphReactAgent agent("direct", "i",
                            {.model = invoker, .tools = ToolList{RecordingTool("t", "x").tool},
                             .tool_output_manager = manager});
  chat::RunConfig settings_only;
  settings_only.metadata["user"] = "u";
  EXPECT_THROW(invoke_graph(agent, react_graph_input(json::value("q"), RunArgs{}, agent.tool_output_manager),
                            settings_only),
               common::KeyError);

  // The agent's own runs always name the thread.
  EXPECT_EQ(agent.run("q").get<json::value>("output"), json::value("done"));
}

// With management on, the visit reads the run's thread once for all its
// calls; a configuration that names none fails each call, not the node.
TEST(LangGraphReactAgentToolNodeTest, AThreadThatCannotBeReadFailsEachManagedCall) {
  auto manager = std::make_shared<ToolOutputManager>();
  RecordingTool first("a", "x"), second("b", "y");
  auto agent = tool_node_agent_with({first.tool, second.tool}, manager);
  chat::RunConfig settings_only;
  settings_only.metadata["user"] = "u";
  graph::State update =
      tool_visit(*agent, {ai_calls({{"c1", "a", {}}, {"c2", "b", {}}})}, settings_only, std::nullopt, manager);
  const std::vector<std::string> answers = texts(update);
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    EXPECT_TRUE(answer.starts_with("Error executing tool '")) << answer;
    EXPECT_NE(answer.find("thread_id"), std::string::npos) << answer;
  }
  EXPECT_TRUE(first.args->empty());
  EXPECT_FALSE(manager->has_outputs("t"));

  // Without management the thread is not read, and the calls run.
  auto unmanaged = tool_node_agent_with({first.tool});
  EXPECT_EQ(texts(tool_visit(*unmanaged, {ai_calls({{"c3", "a", {{"k", 1}}}})}, settings_only)),
            (std::vector<std::string>{"x"}));
  EXPECT_EQ(*first.args, (json::object{{"k", 1}}));
}

// Refuses to store keys of call ids starting with "fail".
class RefusingProvider : public InMemoryStorageProvider {
 public:
  void store(const std::string& key, json::value data) override {
    if (key.find(":fail") != std::string::npos) throw StorageError("disk full");
    InMemoryStorageProvider::store(key, std::move(data));
  }
};

class ReferencingTool : public chat::BaseTool {
 public:
  explicit ReferencingTool(std::any references) : BaseTool("cite", "Cites."), references_(std::move(references)) {
    save_output_history = true;
    store_final_output = true;
  }
  aio::awaitable<chat::ToolOutput> arun(json::object, const chat::RunConfig&) override {
    co_return chat::Command{{{"result", "cited"}, {"artifacts", json::array{json::object{{"name", "a"}}}}}};
  }
  bool has_format_agent_reference() const override { return true; }
  std::any format_agent_reference(const chat::ToolOutput&) override { return references_; }

 private:
  std::any references_;
};

TEST(LangGraphReactAgentToolNodeTest, AFailedStoreKeepsTheToolsOutput) {
  auto manager = std::make_shared<ToolOutputManager>(ToolOutputConfig{.storage_provider = std::make_shared<RefusingProvider>()});
  auto tool = std::make_shared<ReferencingTool>(std::vector<tarn_core::Chunk>{{"source A", {}}});
  auto agent = tool_node_agent_with({tool}, manager);
  graph::State update = tool_visit(*agent, {ai_calls({{"fail_1", "cite", {}}})}, config_for_thread("t"),
                                   std::nullopt, manager);
  EXPECT_EQ(texts(update), (std::vector<std::string>{"cited"}));
  EXPECT_EQ(update.get<json::value>("artifacts"), json::value(json::array{json::object{{"name", "a"}}}));
  const auto& references = update.get<References>("references");
  ASSERT_EQ(references.size(), 1u);
  EXPECT_EQ(std::get<std::string>((*chunk_of(references[0]))->content), "source A");
  EXPECT_FALSE(manager->has_outputs("t"));

  // A store that works goes off the loop for a provider of its own.
  tool_visit(*agent, {ai_calls({{"ok_1", "cite", {}}})}, config_for_thread("t"), std::nullopt, manager);
  EXPECT_EQ(manager->get_output("ok_1", "t")->data, json::value("cited"));
}

TEST(LangGraphReactAgentToolNodeTest, UnusableReferenceDataIsDropped) {
  auto tool = std::make_shared<ReferencingTool>(json::value("just text"));
  auto agent = tool_node_agent_with({tool});
  graph::State update = tool_visit(*agent, {ai_calls({{"c", "cite", {}}})}, config_for_thread("t"));
  EXPECT_FALSE(update.contains("references"));
  EXPECT_EQ(texts(update), (std::vector<std::string>{"cited"}));

  auto single = std::make_shared<ReferencingTool>(tarn_core::Chunk{"one", {}});
  EXPECT_EQ(
      tool_visit(*tool_node_agent_with({single}), {ai_calls({{"c", "cite", {}}})}).get<References>("references").size(),
      1u);
}

}  // namespace
}  // namespace tarn_agents
