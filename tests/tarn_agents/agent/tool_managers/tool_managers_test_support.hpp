#pragma once
// Stand-ins for the tool-manager tests: a graph sub-agent whose one node
// writes scripted records to the custom stream and then answers (or fails),
// an agent with only a blocking run, and a way to call a tool inside a graph
// run's configuration with a writer that keeps what it is given.

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"
#include "tarn_agents/agent/tool_managers/delegation_tool_manager.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/graph/graph.hpp"

#include <boost/json.hpp>

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;

namespace tarn_agents::testing {

namespace json = boost::json;

// What a scripted sub-agent does in its one graph step.
struct SubAgentScript {
  std::vector<std::any> records{};   // written to the custom stream, in order
  std::string answer = "done";       // the final answer's text
  json::array artifacts{};           // put into the state
  References references{};           // put into the state
  std::optional<json::object> usage{};  // the state's total usage
  std::optional<std::string> failure{};  // the step raises this instead of answering
};

inline graph::Value keep_last(graph::Value, const graph::Value& written) { return written; }

class ScriptedSubAgent : public BaseLangGraphAgent {
 public:
  ScriptedSubAgent(std::string name, SubAgentScript script, std::string thread_id_key = "thread_id",
                   std::optional<std::string> description = std::nullopt)
      : BaseLangGraphAgent(std::move(name), "You are scripted.", options(std::move(thread_id_key), std::move(description))),
        script(std::move(script)) {
    _finish_construction();
  }

  SubAgentScript script;
  // The "configurable" map of every run, in order.
  std::vector<json::object> configurables;


 protected:
  graph::CompiledStateGraph define_graph(graph::StateGraph& builder) override {
    builder.add_node("agent", [this](const graph::State& state, const chat::RunConfig& config) {
      return step(this, state, config);
    });
    builder.set_entry_point("agent");
    builder.add_edge("agent", graph::END);
    return builder.compile();
  }

  graph::State _prepare_graph_input(const std::string& input_data, const RunArgs&) override {
    return graph::State{{"messages", chat::Messages{chat::make_human_message(json::value(input_data))}}};
  }

  graph::Value _format_graph_output(const graph::State& final_state) override {
    return graph::Value(_extract_output_from_final_state(final_state));
  }

 private:
  static BaseLangGraphAgentOptions options(std::string thread_id_key, std::optional<std::string> description) {
    BaseLangGraphAgentOptions o;
    o.description = std::move(description);
    o.thread_id_key = std::move(thread_id_key);
    graph::Schema schema;
    schema.channel("messages", graph::add_messages)
        .channel("artifacts")
        .channel("references")
        .channel("metadata")
        .channel("total_usage", keep_last);
    o.state_schema = schema;
    return o;
  }

  static aio::awaitable<graph::State> step(ScriptedSubAgent* self, graph::State, chat::RunConfig config) {
    self->configurables.push_back(config.configurable);
    graph::StreamWriter writer = graph::get_stream_writer(config);
    for (const auto& record : self->script.records) writer(record);
    if (self->script.failure) throw common::ValueError(*self->script.failure);
    chat::AIMessageFields fields;
    fields.content = json::value(self->script.answer);
    fields.response_metadata = {{"finish_reason", "stop"}};
    graph::State update{{"messages", chat::Messages{chat::make_ai_message(std::move(fields))}}};
    if (!self->script.artifacts.empty()) update.set("artifacts", self->script.artifacts);
    if (!self->script.references.empty()) update.set("references", self->script.references);
    if (self->script.usage) update.set("total_usage", *self->script.usage);
    co_return update;
  }
};

// An agent without an A2A stream: only its blocking run answers.
class BlockingAgent : public BaseAgent {
 public:
  BlockingAgent(std::string name, std::string answer) : BaseAgent(std::move(name), "You block."), answer(std::move(answer)) {}

  std::string answer;
  std::vector<RunArgs> runs;  // the arguments of every run

  AgentRunResult run(std::string, RunArgs args = {}) override {
    runs.push_back(args);
    return AgentRunResult{{"output", json::value(answer)}};
  }
  aio::awaitable<AgentRunResult> arun(std::string query, RunArgs args = {}) override { co_return run(query, args); }
  aio::AsyncGenerator<AgentStreamChunk> arun_stream(std::string, RunArgs = {}) override {
    throw common::NotImplementedError("BlockingAgent does not stream");
  }
  void register_a2a_agents(const std::vector<a2a::AgentCard>&) override {}
};

// A graph run's tool configuration whose writer keeps every record.
struct ToolRun {
  std::shared_ptr<std::vector<std::any>> written = std::make_shared<std::vector<std::any>>();
  chat::RunConfig config;

  explicit ToolRun(json::object configurable = {}) {
    config.configurable = std::move(configurable);
    config.context = std::make_shared<aio::Context>();
    auto sink = written;
    config.stream_writer = [sink](std::any record) { sink->push_back(std::move(record)); };
  }

  // The written records that are event records.
  std::vector<A2AEvent> events() const {
    std::vector<A2AEvent> out;
    for (const auto& record : *written) {
      if (const auto* event = std::any_cast<A2AEvent>(&record)) out.push_back(*event);
    }
    return out;
  }

  chat::ToolOutput call(const chat::ToolPtr& tool, const std::string& query) {
    return aio::run_blocking([&]() -> aio::awaitable<chat::ToolOutput> {
      json::object args{{"query", query}};
      co_return co_await tool->ainvoke(std::move(args), config);
    });
  }
};

// A tool-call record of a sub-agent, as its stream yields it.
inline A2AEvent sub_tool_call(std::string agent_name, std::vector<std::string> tool_names,
                              std::optional<std::string> step_id = std::nullopt) {
  A2AEvent event;
  event.event_type = A2AStreamEventType::TOOL_CALL;
  event.content = "Processing with tools";
  json::array calls;
  for (std::size_t i = 0; i < tool_names.size(); ++i)
    calls.push_back(json::object{{"id", "call_" + std::to_string(i)}, {"name", tool_names[i]}, {"args", json::object{}}});
  event.tool_info = json::object{{"tool_calls", std::move(calls)}};
  if (!agent_name.empty()) event.metadata["agent_name"] = agent_name;
  if (step_id) event.metadata["step_id"] = *step_id;
  return event;
}

inline A2AEvent sub_tool_result(std::string agent_name, std::string tool_name, std::string step_id) {
  A2AEvent event;
  event.event_type = A2AStreamEventType::TOOL_RESULT;
  event.content = "done";
  event.tool_info = json::object{{"name", std::move(tool_name)}};
  if (!agent_name.empty()) event.metadata["agent_name"] = agent_name;
  event.metadata["step_id"] = std::move(step_id);
  return event;
}

inline json::object to_map(const A2AEvent& event) { return event.to_json(); }
inline json::object to_map(const json::object& record) { return record; }

inline json::array ids(std::initializer_list<const char*> values) {
  json::array out;
  for (const char* v : values) out.emplace_back(v);
  return out;
}

}  // namespace tarn_agents::testing
