// Runs of a graph agent to one answer (`run`, `arun`), the answer taken from
// a final state, and the text stream on both of its paths.

#include "base_langgraph_agent_fixtures.hpp"

#include "tarn_agents/agent/graph/detail/final_state_output.hpp"

#include "tarn_agents/platform/tarn_core/event_emitter.hpp"

#include <boost/json/serialize.hpp>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents::testing {
namespace {

// Sets only the steps and leaves the rest at its defaults, which means no model, no memory and no
// tools.
ScriptedAgentOptions script(std::vector<Step> steps) {
  ScriptedAgentOptions options;
  options.steps = std::move(steps);
  return options;
}

// Follows one blocking run from its query to both parts of the result, with a thread id that the
// agent has to make up itself.
TEST(GraphAgentRun, AnswersWithTheOutputAndTheFinalState) {
  ScriptedAgentOptions options = script({model_answers("Sunny.")});
  // Changes the key under which the thread id is kept, to show that the agent does not write to a
  // fixed name.
  options.base.thread_id_key = "conv_id";
  ScriptedAgent agent("planner", options);
  LogCapture log(GRAPH_AGENT_LOGGER);
  RunArgs args;
  // An empty map is passed instead of none. `args` is copied into the call, but the copy shares
  // this pointer, so the test can read what the agent wrote.
  args.configurable = std::make_shared<json::value>(json::object{});
  AgentRunResult result = aio::run_blocking([&] { return agent.arun("weather?", args); });

  EXPECT_EQ(result.keys(), (std::vector<std::string>{"output", "full_final_state"}));
  EXPECT_EQ(result.get<json::value>("output"), "Sunny.");
  const auto& final_state = result.get<graph::State>("full_final_state");
  // The human message made from the query and the AI message of the step.
  EXPECT_EQ(final_state.get<chat::Messages>("messages").size(), 2u);
  // The new thread id is written into the caller's own map.
  const auto& thread_id = args.configurable->as_object().at("conv_id").as_string();
  EXPECT_EQ(thread_id.size(), 36u);
  EXPECT_TRUE(log.has("INFO Agent 'planner': Generated new thread ID: " + std::string(thread_id)));
}

// Covers three failures of the blocking call: an error inside the graph, a call from code that
// already runs in a loop, and a refused input.
TEST(GraphAgentRun, BlockingRunRefusesToNestAndWrapsRuntimeErrors) {
  ScriptedAgent agent("planner", script({fails_with("boom")}));
  LogCapture log(GRAPH_AGENT_LOGGER);
  try {
    agent.run("go");
    ADD_FAILURE() << "ran";
  } catch (const common::RuntimeError& e) {
    // "boom" passes two layers: the graph run puts its text in front, then the blocking call adds
    // its own. The log holds the error as it was before either prefix.
    EXPECT_EQ(std::string(e.what()),
              "Agent 'planner': Error in sync 'run'. Original: Agent 'planner': Graph execution failed: boom");
  }
  EXPECT_TRUE(log.has("ERROR Agent 'planner': Error during graph execution: boom"));

  ScriptedAgent idle("idle", script({model_answers("hi")}));
  // A named variable on purpose: the coroutine reaches its captures through the lambda object,
  // which must therefore live until run_blocking returns.
  auto nested = [&]() -> aio::awaitable<void> {
    try {
      idle.run("go");
      ADD_FAILURE() << "ran inside a loop";
    } catch (const common::RuntimeError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("Agent 'idle': Error in sync 'run'. Original: ")) << e.what();
    }
    // This statement makes the lambda a coroutine, since its body awaits nothing.
    co_return;
  };
  aio::run_blocking(nested);
  // The refusal comes before the input is prepared, so no part of the run has happened.
  EXPECT_TRUE(idle.inputs.empty());

  ScriptedAgentOptions refusing = script({model_answers("hi")});
  // Unlike the errors above, a ValueError from the input passes through the blocking call with its
  // type unchanged.
  refusing.fail_input = "not a question";
  ScriptedAgent picky("picky", refusing);
  EXPECT_THROW(picky.run("go"), common::ValueError);
}

// The query takes two forms: the graph receives it with the memory block in front, while the
// memory stores it as the user typed it. Saving the longer form would feed old hits back into the
// memory.
TEST(GraphAgentRun, SavesTheQueryWithoutTheMemoryBlock) {
  auto memory = std::make_shared<FakeMemory>();
  memory->hits = json::array{json::object{{"memory", "lives in Paris"}}};
  // Must exist before the agent, whose options name this backend. As the earlier local it is also
  // destroyed after the agent.
  FakeMemoryBackend backend(memory);
  ScriptedAgentOptions options = script({model_answers("Sunny.")});
  options.base.kwargs = json::object{{"memory_backend", "fake"}};
  ScriptedAgent agent("planner", options);
  RunArgs args;
  args.memory_user_id = "alice";
  aio::run_blocking([&] { return agent.arun("weather?", args); });
  // The block ends with a blank line, and the user's text follows it unchanged.
  EXPECT_TRUE(agent.inputs.back().ends_with("</RELEVANT_MEMORY>\n\nweather?"));
  ASSERT_EQ(memory->saves.size(), 1u);
  EXPECT_EQ(memory->saves[0].user_text, "weather?");
  EXPECT_EQ(memory->saves[0].ai_text, "Sunny.");
  EXPECT_EQ(memory->saves[0].user_id, "alice");
}

// An agent whose formatted output is a given value, whatever the graph says.
class FormattingAgent : public ScriptedAgent {
 public:
  FormattingAgent(ScriptedAgentOptions options, json::value output)
      : ScriptedAgent("planner", std::move(options)), output_(std::move(output)) {}
  // Ignores the final state and returns a copy of the fixed value, so each case controls the
  // output exactly while the run around it stays real.
  graph::Value _format_graph_output(const graph::State&) override { return graph::Value(output_); }

 private:
  json::value output_;
};

// Whether an output is saved follows Python's idea of an empty value, and the saved text follows
// Python's way of writing values.
TEST(GraphAgentRun, AnEmptyOutputIsNotSaved) {
  struct Case {
    json::value output;
    // Empty means that nothing may be saved for this output.
    std::optional<std::string> saved;
  };
  // False, both zeros, the empty text, the empty list and object, and null are not saved. The text
  // "0" is not empty, so it is, while true is saved as "True" and the list as "[1]".
  const Case cases[] = {
      {false, {}}, {0, {}}, {0.0, {}}, {"", {}}, {json::array{}, {}}, {json::object{}, {}}, {nullptr, {}},
      {"0", "0"},  {true, "True"}, {json::array{1}, "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::serialize(c.output));
    // A new memory and backend for each case, so the count of saves belongs to this case alone.
    auto memory = std::make_shared<FakeMemory>();
    FakeMemoryBackend backend(memory);
    ScriptedAgentOptions options = script({model_answers("ignored")});
    options.base.kwargs = json::object{{"memory_backend", "fake"}};
    FormattingAgent agent(options, c.output);
    AgentRunResult result = aio::run_blocking([&] { return agent.arun("weather?"); });
    // The caller gets the output in either case, because only the saving depends on whether it is
    // empty.
    EXPECT_EQ(result.get<json::value>("output"), c.output);
    if (c.saved) {
      ASSERT_EQ(memory->saves.size(), 1u);
      EXPECT_EQ(memory->saves[0].ai_text, *c.saved);
    } else {
      EXPECT_TRUE(memory->saves.empty());
    }
  }
}

// Calls the extraction directly, without an agent or a graph, so it can also be given shapes that
// no scripted graph returns.
TEST(GraphAgentRun, TheAnswerOfAFinalState) {
  const json::value none("Error: Could not extract output from agent's final state.");
  // Used in two cases with different results: as the last message of a state it gives its content,
  // but as the end of a bare list it gives the fallback text.
  auto tool_msg = tool_message({"c1", "search", "found it"});
  struct Case {
    const char* name;
    graph::Value state;
    json::value expected;
  };
  // The messages come before "output": an AI message with empty content gives "" even though the
  // state also has an output text. A bare text, or a list whose last item is a text, is taken as
  // the answer, while a number or none gives the fallback.
  const Case cases[] = {
      {"last AI message", graph::State{{"messages", chat::Messages{answer("hello")}}}, "hello"},
      {"empty AI content", graph::State{{"messages", chat::Messages{answer("")}}, {"output", "ignored"}}, ""},
      {"last tool message", graph::State{{"messages", chat::Messages{tool_msg}}}, "found it"},
      {"output text", graph::State{{"output", "from output"}}, "from output"},
      {"nothing", graph::State{{"other", 1}}, none},
      {"a text", graph::Value(std::string("plain")), "plain"},
      {"a list ending with a text", graph::Value(json::value(json::array{1, "last"})), "last"},
      {"a list ending with a tool message", graph::Value(chat::Messages{tool_msg}), none},
      {"a number", graph::Value(json::value(3)), none},
      {"none", graph::Value(), none},
  };
  // The name is printed on a failure, since the states themselves would be hard to tell apart.
  for (const auto& c : cases) EXPECT_EQ(final_state_output(c.state), c.expected) << c.name;
}

// ---- text streaming ----

// A model turn that streams its pieces through the run's callbacks, and a
// tool that reports its end.
Step streams_pieces() {
  return [](const graph::State&, const chat::RunConfig& config) {
    // The empty piece in the middle checks that a model chunk without text gives no item.
    for (const char* piece : {"Hel", "", "lo"}) {
      chat::AIMessageFields fields;
      fields.content = json::value(piece);
      config.callbacks->on_chat_model_stream(chat::make_ai_chunk(std::move(fields)));
    }
    // Three results of different kinds: a text, an empty object, which should give no item, and an
    // object with content.
    config.callbacks->on_tool_end("calc", chat::ToolOutput("42"));
    config.callbacks->on_tool_end("calc", chat::ToolOutput(json::value(json::object{})));
    config.callbacks->on_tool_end("calc", chat::ToolOutput(json::value(json::object{{"sum", 3}})));
    // Nothing is written to the state, so the stream's items can come only from the callbacks.
    return graph::State();
  };
}

TEST(GraphAgentTextStream, ChatModelPiecesAndToolOutputsThenTheError) {
  ScriptedAgent agent("planner", script({streams_pieces(), fails_with("boom")}));
  LogCapture log(GRAPH_AGENT_LOGGER);
  auto items = collect_text(agent, "go");
  // Of the three pieces and three tool results, one empty one of each is dropped, which leaves
  // four items, and the error makes the fifth.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(std::get<std::string>(items[0]), "Hel");
  EXPECT_EQ(std::get<std::string>(items[1]), "lo");
  EXPECT_EQ(std::get<json::object>(items[2]), (json::object{{"tool_output", "42"}}));
  // An object is turned into text in Python's style, with single quotes, and not into JSON.
  EXPECT_EQ(std::get<json::object>(items[3]), (json::object{{"tool_output", "{'sum': 3}"}}));
  // Once streaming has begun, a failure ends the stream with a record instead of an exception, and
  // the items before it are kept.
  EXPECT_EQ(std::get<json::object>(items[4]), (json::object{{"error", "Streaming failed: boom"}}));
  EXPECT_TRUE(log.has("ERROR Agent 'planner': Error during graph streaming: boom"));

  ScriptedAgentOptions refusing = script({streams_pieces()});
  refusing.fail_input = "not a question";
  ScriptedAgent picky("picky", refusing);
  EXPECT_THROW(collect_text(picky, "go"), common::ValueError);  // before streaming: no error record
}

Step emits(std::vector<json::value> values) {
  return [values = std::move(values)](const graph::State& state, const chat::RunConfig&) {
    // Taken from the state, where the agent's input preparation puts it. The emitter is used
    // without a check, so this step belongs in runs that have one.
    auto emitter = state.get<std::shared_ptr<tarn_core::EventEmitter>>("event_emitter");
    for (const auto& value : values) emitter->emit(value);
    return graph::State();
  };
}

ScriptedAgentOptions with_invoker(std::vector<Step> steps) {
  ScriptedAgentOptions options = script(std::move(steps));
  // The presence of an invoker selects the streaming path, and the scripted steps do not call it.
  options.base.model = std::make_shared<FakeInvoker>();
  return options;
}

TEST(GraphAgentTextStream, TheInvokerPathRelaysTheEmittedValues) {
  ScriptedAgent agent("planner", with_invoker({
      emits({"Hel", "", 0, json::array{1}, true, json::object{}, json::object{{"step", "tool"}}, "lo"}),
      model_answers("Hello"),
  }));
  // Stops here if the model was not recognised as an invoker, because the stream would then take
  // the other path and the checks below would say nothing.
  ASSERT_TRUE(agent.lm_invoker);
  auto items = collect_text(agent, "go");
  // Eight values go in and three come out: the two non-empty texts and the non-empty object. The
  // empty text, the numbers and booleans, the list and the empty object are dropped. The answer
  // "Hello" is missing too, as it is written to the state and not emitted.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(std::get<std::string>(items[0]), "Hel");
  EXPECT_EQ(std::get<json::object>(items[1]), (json::object{{"step", "tool"}}));
  EXPECT_EQ(std::get<std::string>(items[2]), "lo");
}

// The value emitted before the failure still arrives, followed by the error as the last item.
TEST(GraphAgentTextStream, AFailingRunEndsTheInvokerPathWithTheError) {
  ScriptedAgent agent("planner", with_invoker({emits({"partial"}), fails_with("boom")}));
  LogCapture log(GRAPH_AGENT_LOGGER);
  auto items = collect_text(agent, "go");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::get<std::string>(items[0]), "partial");
  // The text is longer than on the callback path: the graph run is a separate call here and has
  // already put its own prefix before "boom".
  EXPECT_EQ(std::get<json::object>(items[1]),
            (json::object{{"error", "Streaming failed: Agent 'planner': Graph execution failed: boom"}}));
  EXPECT_TRUE(log.has("ERROR Agent 'planner': Error during LM Invoker streaming: Agent 'planner': Graph execution "
                      "failed: boom"));
}

// Takes the first item, then lets the stream go.
aio::awaitable<void> read_one_text(ScriptedAgent& agent, std::vector<AgentStreamChunk>& got) {
  // The stream belongs to this coroutine and is destroyed when it returns, with one item read.
  // Agent and vector are references, so the caller must keep both alive.
  auto stream = agent.arun_stream("go");
  if (auto item = co_await stream.next()) got.push_back(std::move(*item));
}

TEST(GraphAgentTextStream, AConsumerStoppingEarlyEndsTheBackgroundRunWithTheStream) {
  ScriptedAgent agent("planner", with_invoker({emits({"first", "second"}), model_answers("done")}));
  std::vector<AgentStreamChunk> got;
  // Passes only if dropping the stream also ends the run behind it. A run left waiting for a
  // reader would keep run_blocking from returning.
  aio::run_blocking([&] { return read_one_text(agent, got); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<std::string>(got[0]), "first");
}

TEST(GraphAgentTextStream, TheInvokerPathRefusesAnEmitterOfTheCaller) {
  ScriptedAgent agent("planner", with_invoker({model_answers("hi")}));
  LogCapture log(GRAPH_AGENT_LOGGER);
  RunArgs args;
  // An emitter set by the caller would compete with the one the stream makes for itself, and this
  // path accepts only its own.
  args.event_emitter = std::make_shared<tarn_core::EventEmitter>();
  std::vector<AgentStreamChunk> items;
  // The refusal arrives as an error record, like a failure during the run, and not as an
  // exception.
  ASSERT_NO_THROW(items = collect_text(agent, "go", args));
  const std::string refusal =
      "Agent 'planner': arun_stream takes no event_emitter when the agent streams through its language-model "
      "invoker: the stream relays an emitter of its own";
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<json::object>(items[0]), (json::object{{"error", "Streaming failed: " + refusal}}));
  EXPECT_TRUE(log.has("ERROR Agent 'planner': Error during LM Invoker streaming: " + refusal));
  EXPECT_TRUE(agent.inputs.empty());  // the run never started
}

}  // namespace
}  // namespace tarn_agents::testing
