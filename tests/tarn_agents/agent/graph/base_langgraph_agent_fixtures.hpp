/*
 * Drives a real graph agent from plain functions, so a test decides what each node writes, emits
 * or throws. The agent chains its steps into a linear graph at build time, and the state each step
 * returns is merged through the reducers of the scripted schema. The fake memory, MCP client, tool
 * managers and invoker take the place of outside services, and several record what they were asked
 * so that a test can check it afterwards. The running helpers block until a stream has ended and
 * hand back its records as a vector.
 */
#pragma once
// Stand-ins for the graph-agent base tests: a concrete agent whose graph is a
// script of steps (each step one node, run in order: a fake model turn, a
// fake tool node, a failure, ...), fake tools, a configuration schema, a
// memory adapter, an MCP client and tool managers, and helpers that run the
// agent's streams to their end.

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"
#include "tarn_agents/agent/graph_context_vars.hpp"
#include "tarn_agents/agent/tool_managers/a2a_tool_manager.hpp"
#include "tarn_agents/agent/tool_managers/delegation_tool_manager.hpp"
#include "tarn_agents/mcp/client/langchain/langchain_mcp_client.hpp"
#include "tarn_agents/memory/factory.hpp"
#include "tarn_agents/tools/tool_config_injector.hpp"
#include "tarn_agents/utils/reference_helper.hpp"
#include "tarn_agents/utils/token_usage_helper.hpp"

#include "support/log_capture.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/logging/logger_manager.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;
namespace logkit = tarn_agents::logkit;
namespace tarn_core = tarn_agents::tarn_core;
namespace tarn_inference = tarn_agents::tarn_inference;

namespace tarn_agents::testing {

namespace json = boost::json;

// ---- the scripted agent ----

// One node of the scripted graph: the update it writes (it may also write to
// the custom stream or the callbacks through `config`, or throw).
using Step = std::function<graph::State(const graph::State& state, const chat::RunConfig& config)>;

// The step comes in as a shared pointer by value, so the coroutine frame keeps it alive while it
// runs. `state` and `config` are only references and must outlive the awaited call.
inline aio::awaitable<graph::State> run_step(std::shared_ptr<const Step> step, const graph::State& state,
                                             const chat::RunConfig& config) {
  // The step runs to its end without suspending, and what it throws leaves through the awaitable
  // to the caller.
  co_return (*step)(state, config);
}

// Reducer that joins lists and keeps duplicates: a current [a] and a written [b, c] give [a, b,
// c]. A channel nobody has written yet is none and counts as an empty list. The written value is
// read as an array, so a step with one artifact still writes a list.
inline graph::Value append_artifacts(graph::Value current, const graph::Value& written) {
  json::array all = current.is_none() ? json::array() : current.as<json::array>();
  for (const auto& artifact : written.as<json::array>()) all.push_back(artifact);
  return graph::Value(json::value(std::move(all)));
}

// The state a graph agent's stream reads: messages, artifacts, references,
// metadata and total usage, plus the run's event emitter.
inline graph::Schema scripted_schema() {
  // Channels that several steps add to get a reducer, while metadata and the emitter are declared
  // without one. A step that writes a new key needs a channel for it here or a schema of its own
  // in the options.
  graph::Schema schema;
  schema.channel("messages", graph::add_messages)
      .channel("artifacts", append_artifacts)
      .channel("references", reduce_references)
      .channel("metadata")
      .channel(std::string(TOTAL_USAGE_KEY), reduce_total_usage)
      .channel("event_emitter");
  return schema;
}

// With no steps given, the agent builds a graph of one step that writes nothing.
struct ScriptedAgentOptions {
  std::vector<Step> steps{};
  // Goes to the base class as given, except that a missing state_schema is filled with
  // scripted_schema().
  BaseLangGraphAgentOptions base{};
  std::optional<std::string> fail_build{};  // define_graph raises a ValueError with this text
  std::optional<std::string> fail_input{};  // _prepare_graph_input raises a ValueError with this text
};

// The script and the failure switches are public and are read at build time or input time, so a
// test can construct a working agent first and make a later rebuild or run fail. The counters and
// recorded inputs show how far a call got.
class ScriptedAgent : public BaseLangGraphAgent {
 public:
  // Moving `options.base` out first is fine because the later initializers take other fields of
  // `options`.
  ScriptedAgent(std::string name, ScriptedAgentOptions options)
      : BaseLangGraphAgent(std::move(name), "You are scripted.", with_schema(std::move(options.base))),
        steps(std::move(options.steps)),
        fail_build(std::move(options.fail_build)),
        fail_input(std::move(options.fail_input)) {
    // Runs in this constructor's body because the graph build needs define_graph below: during the
    // base constructor the override would not be reached and `steps` would not exist yet.
    _finish_construction();
  }

  // Copied into the graph at build time, so a change here shows only after the next build.
  std::vector<Step> steps;
  // Set to make the next build fail.
  std::optional<std::string> fail_build;
  // Read on each run, so it takes effect without a rebuild.
  std::optional<std::string> fail_input;
  // Counts attempts: a build that fails through `fail_build` is included, as is the one made by
  // the constructor.
  int graph_builds = 0;
  // Holds the text as it reaches the graph, with any memory block already in front. It stays empty
  // when a run is refused before its input is prepared.
  std::vector<std::string> inputs;  // the queries the graph was given
  // Handed out by _create_mcp_client when set.
  std::shared_ptr<LangchainMCPClient> mcp_client;

  // Whether any per-thread entry is left.
  bool bookkeeping_empty() const { return step_book().empty(); }

 protected:
  // Three steps become step0 -> step1 -> step2 -> END, with step0 as the entry point. The names
  // depend only on the position, so a rebuild with the same number of steps yields the same node
  // names.
  graph::CompiledStateGraph define_graph(graph::StateGraph& builder) override {
    ++graph_builds;
    if (fail_build) throw common::ValueError(*fail_build);
    // An empty script would leave no entry point and no node to connect to END. The added step
    // remains in `steps`, so later builds find it there.
    if (steps.empty()) steps.push_back([](const graph::State&, const chat::RunConfig&) { return graph::State(); });
    std::string previous;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      std::string node = "step" + std::to_string(i);
      // Each node owns a copy of its step, shared with the coroutines it starts, so editing
      // `steps` later cannot touch a graph that is already compiled.
      auto step = std::make_shared<const Step>(steps[i]);
      builder.add_node(node, [step](const graph::State& state, const chat::RunConfig& config) {
        return run_step(step, state, config);
      });
      // `previous` is empty only in the first round, since the node names are never empty.
      if (previous.empty()) builder.set_entry_point(node);
      else builder.add_edge(previous, node);
      previous = node;
    }
    builder.add_edge(previous, graph::END);
    return builder.compile(checkpointer);
  }

  // Places the earlier messages of the call before the new query: two messages in `kwargs` make a
  // list of three that ends with the human message.
  graph::State _prepare_graph_input(const std::string& input_data, const RunArgs& kwargs) override {
    // Thrown before the query is recorded, so a refused input leaves no trace in `inputs`.
    if (fail_input) throw common::ValueError(*fail_input);
    inputs.push_back(input_data);
    chat::Messages messages = kwargs.messages.value_or(chat::Messages{});
    messages.push_back(chat::make_human_message(json::value(input_data)));
    graph::State input{{"messages", std::move(messages)}};
    // The emitter travels in the state, which is where a step looks for it. Without one the key is
    // left out, so steps that emit need a run that has an emitter.
    if (kwargs.event_emitter) input.set("event_emitter", kwargs.event_emitter);
    // Metadata that is absent or is not a JSON object is dropped silently.
    if (kwargs.metadata && kwargs.metadata->is_object()) input.set("metadata", *kwargs.metadata);
    return input;
  }

  // Keeps the base class's own extraction, so the tests see the real output rules unless a
  // subclass overrides this.
  graph::Value _format_graph_output(const graph::State& final_state_result) override {
    return graph::Value(_extract_output_from_final_state(final_state_result));
  }

  std::shared_ptr<LangchainMCPClient> _create_mcp_client() const override {
    return mcp_client ? mcp_client : BaseLangGraphAgent::_create_mcp_client();
  }

 private:
  // Static because it runs in the initializer list, before the base class exists. A schema
  // supplied by the test wins over the scripted one.
  static BaseLangGraphAgentOptions with_schema(BaseLangGraphAgentOptions options) {
    if (!options.state_schema) options.state_schema = scripted_schema();
    return options;
  }
};

// ---- steps: fake model turns and a fake tool node ----

struct Call {
  // A ToolResult answers this call by carrying the same value in its call_id.
  std::string id;
  std::string name;
  json::object args{};
};

// Plays a model turn that asks for tools: one AI message with no content, one tool call per entry
// and the finish reason "tool_calls".
inline Step model_calls(std::vector<Call> calls, json::object usage = {}) {
  return [calls = std::move(calls), usage = std::move(usage)](const graph::State&, const chat::RunConfig&) {
    chat::AIMessageFields fields;
    for (const auto& call : calls) fields.tool_calls.push_back({call.id, call.name, call.args});
    // An empty `usage` leaves the field unset, which stands for a model that reported no usage
    // rather than one that reported zero.
    if (!usage.empty()) fields.usage_metadata = usage;
    fields.response_metadata = {{"finish_reason", "tool_calls"}};
    return graph::State{{"messages", chat::Messages{chat::make_ai_message(std::move(fields))}}};
  };
}

// Builds the bare message, so it serves both the steps and the tests that put together a final
// state by hand.
inline chat::MessagePtr answer(std::string text, std::string finish_reason = "stop") {
  chat::AIMessageFields fields;
  fields.content = json::value(std::move(text));
  fields.response_metadata = {{"finish_reason", std::move(finish_reason)}};
  return chat::make_ai_message(std::move(fields));
}

// Plays a closing model turn. The lambda copies its captured texts on each call, so the step can
// run any number of times.
inline Step model_answers(std::string text, std::string finish_reason = "stop") {
  return [text = std::move(text), finish_reason = std::move(finish_reason)](const graph::State&,
                                                                          const chat::RunConfig&) {
    return graph::State{{"messages", chat::Messages{answer(text, finish_reason)}}};
  };
}

struct ToolResult {
  std::string call_id;
  std::string name;
  std::string output;
  json::object response_metadata{};
};

// The same output goes into the message content and into the call record. The record has empty
// arguments and a fixed time of 0.25, so expected values can be written out exactly.
inline chat::MessagePtr tool_message(const ToolResult& result) {
  chat::ToolMessageFields fields;
  fields.content = json::value(result.output);
  fields.tool_call_id = result.call_id;
  fields.response_metadata = result.response_metadata;
  fields.tool_calls_record = json::object{{"name", result.name}, {"args", json::object()},
                                          {"output", result.output}, {"time", 0.25}};
  return chat::make_tool_message(std::move(fields));
}

// The tool node of one model turn: its results, and what else it writes.
inline Step tools_answer(std::vector<ToolResult> results, graph::State extra = {}) {
  return [results = std::move(results), extra = std::move(extra)](const graph::State&, const chat::RunConfig&) {
    chat::Messages messages;
    for (const auto& result : results) messages.push_back(tool_message(result));
    // Works on a copy of `extra`, so a second run starts from the same extra writes. The messages
    // are set last, one per result and in the given order.
    graph::State update = extra;
    update.set("messages", std::move(messages));
    return update;
  };
}

inline Step fails_with(std::string message) {
  // The return type has to be spelled out: a body that only throws would be deduced as void, which
  // does not fit Step.
  return [message = std::move(message)](const graph::State&, const chat::RunConfig&) -> graph::State {
    throw common::RuntimeError(message);
  };
}

// ---- tools and configuration ----

class NamedTool : public chat::BaseTool {
 public:
  explicit NamedTool(std::string name) : BaseTool(std::move(name), "A tool of the tests.") {}
  // Ignores its arguments and configuration, so a test that sees "ok" knows only that the tool
  // ran.
  aio::awaitable<chat::ToolOutput> arun(json::object, const chat::RunConfig&) override { co_return chat::ToolOutput("ok"); }
};

// Each call makes a new object, so two tools of one name are equal by name but not by pointer.
inline chat::ToolPtr tool(std::string name) { return std::make_shared<NamedTool>(std::move(name)); }

// A schema with one required text field "units".
class UnitsSchema : public ConfigSchema, public std::enable_shared_from_this<UnitsSchema> {
 public:
  std::string name() const override { return "UnitsConfig"; }
  std::vector<std::string> field_names() const override { return {"units"}; }
  std::set<std::string> required_field_names() const override { return {"units"}; }
  // Checks only that "units" is present and is a string: an empty string passes, and other keys
  // are kept without a check. The configuration gets a shared pointer to this schema, so the
  // schema itself must be owned by a shared_ptr, or shared_from_this throws.
  ToolConfigPtr validate(const json::object& values) const override {
    const auto* units = values.if_contains("units");
    if (!units || !units->is_string()) throw common::ValidationError("units", "field required");
    return std::make_shared<ToolConfig>(ToolConfig{shared_from_this(), values});
  }
};

// Use this to make the schema, because validate needs an object owned by a shared_ptr.
inline std::shared_ptr<UnitsSchema> units_schema() { return std::make_shared<UnitsSchema>(); }

// Adds the schema interface to a plain named tool. The schema is the one passed in, and it may be
// shared between tools.
class ConfigurableTool : public NamedTool, public HasToolConfigSchema {
 public:
  ConfigurableTool(std::string name, ConfigSchemaPtr schema) : NamedTool(std::move(name)), schema_(std::move(schema)) {}
  ConfigSchemaPtr tool_config_schema() const override { return schema_; }

 private:
  ConfigSchemaPtr schema_;
};

// ---- memory ----

class FakeMemory : public BaseMemory {
 public:
  std::vector<ChatMessage> get_messages() override { return {}; }
  void add_message(const ChatMessage&) override {}
  void clear() override {}

  // Lets a test play a backend with fewer abilities by taking a name out of `offered`.
  bool offers(std::string_view method) const override { return offered.contains(std::string(method)); }
  // Records the query before it may throw, so a failed search still counts in `searches`. A
  // missing limit is stored as -1, and the limit does not shorten the returned hits.
  json::array search(const std::string& query, const std::string& user_id, std::optional<int> limit) override {
    searches.push_back({query, user_id, limit.value_or(-1)});
    if (search_error) throw common::RuntimeError(*search_error);
    return hits;
  }
  // Writes only the number of hits, not their text. The blank line at the end separates the block
  // from the query that follows it.
  std::string format_hits(const json::array& found, int) override {
    return "<RELEVANT_MEMORY>\n- " + std::to_string(found.size()) + " hits\n</RELEVANT_MEMORY>\n\n";
  }
  void save_interaction(const std::string& user_text, const std::string& ai_text, const std::string& user_id) override {
    saves.push_back({user_text, ai_text, user_id});
  }

  struct Search {
    std::string query, user_id;
    int limit;
  };
  struct Save {
    std::string user_text, ai_text, user_id;
  };
  // Names all three operations by default, so a memory made without further setup takes part in
  // both searching and saving.
  std::set<std::string> offered{"search", "format_hits", "save_interaction"};
  json::array hits;
  std::optional<std::string> search_error;
  std::vector<Search> searches;
  std::vector<Save> saves;
};

// Registers the backend "fake" building `memory`, and records the options.
class FakeMemoryBackend {
 public:
  // The registered function captures `this`, so the object has to stay where it was built for as
  // long as the backend may be used.
  explicit FakeMemoryBackend(std::shared_ptr<FakeMemory> memory)
      : memory_(std::move(memory)),
        scope_("fake", MemoryBackend{nullptr, [this](const json::object& kwargs) -> std::shared_ptr<BaseMemory> {
                                       // Every build gets the same memory object, so agents
                                       // created from this backend share its hits and its records.
                                       options.push_back(kwargs);
                                       return memory_;
                                     }}) {}
  std::vector<json::object> options;

 private:
  std::shared_ptr<FakeMemory> memory_;
  // Declared last and therefore destroyed first, while the members its function uses still exist.
  ScopedMemoryBackend scope_;
};

// ---- MCP and tool managers ----

class FakeMcpClient : public LangchainMCPClient {
 public:
  // `fail` is a hook that runs during a fetch and is expected to throw. Leave it null for a fetch
  // that succeeds.
  FakeMcpClient(chat::Tools tools, std::function<void()> fail = nullptr)
      : LangchainMCPClient(json::object{}), tools_(std::move(tools)), fail_(std::move(fail)) {}
  aio::awaitable<chat::Tools> get_tools() override {
    // Counted before the hook runs, so a failed fetch is counted too.
    ++fetches;
    if (fail_) fail_();
    // Hands out a copy of the list, so the client can be asked again, but the tools in it are the
    // same objects each time.
    co_return tools_;
  }
  int fetches = 0;

 private:
  chat::Tools tools_;
  std::function<void()> fail_;
};

class FakeA2AToolManager : public A2AToolManager {
 public:
  // Replaces the former tools with one per card, named exactly like the card and in the same
  // order. The returned reference points at the manager's own list.
  chat::Tools& register_resources(const std::vector<a2a::AgentCard>& agent_cards) override {
    registered_agents = agent_cards;
    created_tools.clear();
    for (const auto& card : agent_cards) created_tools.push_back(tool(card.name));
    return created_tools;
  }
};

class FakeDelegationToolManager : public DelegationToolManager {
 public:
  using DelegationToolManager::DelegationToolManager;
  // Works as the A2A fake does, but puts a prefix before the name: an agent "helper" becomes the
  // tool "delegate_to_helper". The agents are dereferenced, so none may be null.
  chat::Tools& register_resources(const std::vector<std::shared_ptr<BaseAgent>>& agents) override {
    registered_agents = agents;
    created_tools.clear();
    for (const auto& agent : agents) created_tools.push_back(tool("delegate_to_" + agent->name));
    return created_tools;
  }
};

// Given as the model, it makes the agent stream text through its invoker path. The scripted steps
// produce all the output, so the empty result below does not matter to them.
class FakeInvoker : public tarn_inference::BaseLMInvoker {
 public:
  FakeInvoker() : BaseLMInvoker(tarn_inference::ModelId{tarn_inference::ModelProvider::OPENAI, "fake", ""}, {}) {}

 protected:
  aio::awaitable<tarn_inference::LMOutput> invoke_model(std::vector<tarn_inference::Message>,
                                                        const std::vector<tarn_inference::ToolDefinition>&,
                                                        std::shared_ptr<tarn_core::EventEmitter>) override {
    co_return tarn_inference::LMOutput{};
  }
};

// ---- running ----

template <class T>
aio::awaitable<std::vector<T>> drain(aio::AsyncGenerator<T> stream) {
  // The stream is held by value and lives until it is exhausted. If it throws, the items read so
  // far are lost with it, so a test sees either the full list or the exception.
  std::vector<T> items;
  while (auto item = co_await stream.next()) items.push_back(std::move(*item));
  co_return items;
}

inline std::vector<A2AStreamRecord> collect(ScriptedAgent& agent, std::string query, RunArgs args = {},
                                            std::shared_ptr<aio::Context> context = nullptr) {
  // Capturing by reference is sound here because run_blocking returns only after the stream has
  // ended. The query and arguments are moved out, so the function can be called only once.
  return aio::run_blocking([&] { return drain(agent.arun_a2a_stream(std::move(query), std::move(args), context)); });
}

inline std::vector<AgentStreamChunk> collect_text(ScriptedAgent& agent, std::string query, RunArgs args = {}) {
  return aio::run_blocking([&] { return drain(agent.arun_stream(std::move(query), std::move(args))); });
}

// Names the thread explicitly, so several runs can share one. Copies of the returned arguments
// point to the same map, and a write through one is seen by the others.
inline RunArgs on_thread(const std::string& thread_id) {
  RunArgs args;
  args.configurable = std::make_shared<json::value>(json::object{{"thread_id", thread_id}});
  return args;
}

// The event record at `index`; fails the test when it is a map record.
inline const A2AEvent& event_at(const std::vector<A2AStreamRecord>& records, std::size_t index) {
  // The function returns a reference, so the fallback must outlive the call. ADD_FAILURE does not
  // stop the test, and the caller goes on with this empty event.
  static const A2AEvent none;
  if (index >= records.size() || !std::holds_alternative<A2AEvent>(records[index])) {
    ADD_FAILURE() << "record " << index << " is not an event record";
    return none;
  }
  return std::get<A2AEvent>(records[index]);
}

// Gives an empty string when the id is missing or is not a string, so a test can compare without
// checking first.
inline std::string step_id(const A2AEvent& event) {
  const auto* id = event.metadata.if_contains("step_id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

// A missing list and an empty one both give an empty vector. An entry that is not a string makes
// as_string throw.
inline std::vector<std::string> previous_steps(const A2AEvent& event) {
  std::vector<std::string> ids;
  const auto* list = event.metadata.if_contains("previous_step_ids");
  if (list && list->is_array())
    for (const auto& id : list->get_array()) ids.emplace_back(id.as_string());
  return ids;
}

// ---- logs ----

// The graph agent's logger.
inline const std::string GRAPH_AGENT_LOGGER = "tarn_agents.agent.base_langgraph_agent";

}  // namespace tarn_agents::testing
