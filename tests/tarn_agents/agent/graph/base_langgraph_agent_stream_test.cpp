// The A2A event stream of a graph agent, run on a scripted graph: the order
// of the records, their step ids and links, the closing pair, the failure
// record, the clean-up, conversation history, MCP failures and memory.

#include "base_langgraph_agent_fixtures.hpp"

#include "tarn_agents/agent/graph/detail/graph_agent_operations.hpp"
#include "tarn_agents/platform/ordo_core/tracer.hpp"

#include <mutex>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;
namespace ordo_core = tarn_agents::ordo_core;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents::testing {
namespace {

// Puts only the steps into otherwise default options, so a caller that needs more, such as a
// checkpointer, memory settings or a failing input, sets those fields on the returned value before
// it builds the agent.
ScriptedAgentOptions stream_script(std::vector<Step> steps) {
  ScriptedAgentOptions options;
  options.steps = std::move(steps);
  return options;
}

// Gives one entry per record, with "<map>" standing for a plain JSON record that has no step id.
// The list therefore keeps the positions of the records, and comparing it checks order, count and
// kind in one go.
std::vector<std::string> step_ids(const std::vector<A2AStreamRecord>& records) {
  std::vector<std::string> ids;
  for (const auto& record : records) {
    if (auto* event = std::get_if<A2AEvent>(&record)) ids.push_back(step_id(*event));
    else ids.emplace_back("<map>");
  }
  return ids;
}

// Goes by event_type and not by the is_final flag; a plain JSON record counts as no final
// response.
std::size_t finals_in(const std::vector<A2AStreamRecord>& records) {
  return std::count_if(records.begin(), records.end(), [](const A2AStreamRecord& record) {
    auto* event = std::get_if<A2AEvent>(&record);
    return event && event->event_type == A2AStreamEventType::FINAL_RESPONSE;
  });
}

TEST(GraphAgentStream, OneToolCallFromStatusToFinalResponse) {
  // One object serves as the usage of the model call and as the total in the state, so step_usage
  // on the tool call and total_usage on the final response are both compared with it below.
  const json::object usage{{"input_tokens", 10}, {"output_tokens", 5}, {"total_tokens", 15}};
  const References references{tarn_core::make_chunk(std::string("forecast source"))};
  ScriptedAgent agent(
      "weather",
      stream_script({
          model_calls({{"call_1", "get_weather", {{"city", "Paris"}}}}, usage),
          tools_answer({{"call_1", "get_weather", "sunny"}},
                       graph::State{{"references", references}, {std::string(TOTAL_USAGE_KEY), json::object(usage)}}),
          model_answers("It is sunny."),
      }));
  // The context is made here and not left to the run, so that the context variables can still be
  // read once the stream has ended.
  auto context = std::make_shared<aio::Context>();
  auto records = collect(agent, "Weather in Paris?", on_thread("t1"), context);

  // Numbers follow the order in which steps are made, not the order of delivery: the final
  // response takes 004 before the closing status takes 005, yet the status is handed over first
  // and the final response stays last.
  EXPECT_EQ(step_ids(records), (std::vector<std::string>{"status_update_001", "get_start_002", "get_done_003",
                                                          "status_update_005", "final_004"}));
  // The id check above doesn't stop the test when it fails, so the size is asserted before records
  // are read by index.
  ASSERT_EQ(records.size(), 5u);
  const A2AEvent& status = event_at(records, 0);
  EXPECT_EQ(status.event_type, A2AStreamEventType::STATUS_UPDATE);
  EXPECT_EQ(status.content, "Performing agent tasks");

  const A2AEvent& call = event_at(records, 1);
  EXPECT_EQ(call.event_type, A2AStreamEventType::TOOL_CALL);
  EXPECT_EQ(call.content, "Processing with tools: get_weather");
  EXPECT_EQ(previous_steps(call), (std::vector<std::string>{"status_update_001"}));
  // Compares the whole object, so a missing or an additional key fails as well as a wrong value.
  EXPECT_EQ(*call.tool_info, (json::object{{"tool_calls", json::array{json::object{{"id", "call_1"},
                                                                                   {"name", "get_weather"},
                                                                                   {"args", {{"city", "Paris"}}}}}},
                                           {"status", "running"}}));
  EXPECT_EQ(call.metadata.at("status"), "running");
  EXPECT_EQ(*call.step_usage, usage);

  const A2AEvent& result = event_at(records, 2);
  EXPECT_EQ(result.event_type, A2AStreamEventType::TOOL_RESULT);
  EXPECT_EQ(previous_steps(result), (std::vector<std::string>{"get_start_002"}));
  EXPECT_EQ(result.tool_info->at("id"), "call_1");
  EXPECT_EQ(result.tool_info->at("output"), "sunny");
  // Exact equality works here because 0.25 has an exact binary representation; a value such as 0.1
  // would make the comparison depend on rounding.
  EXPECT_EQ(result.tool_info->at("execution_time"), 0.25);
  EXPECT_EQ(result.metadata.at("status"), "finished");
  EXPECT_FALSE(result.references);  // only the final response carries them

  const A2AEvent& thinking_done = event_at(records, 3);
  EXPECT_EQ(thinking_done.content, "Agent thinking and activity finished");

  const A2AEvent& final_response = event_at(records, 4);
  EXPECT_EQ(final_response.event_type, A2AStreamEventType::FINAL_RESPONSE);
  EXPECT_TRUE(final_response.is_final);
  EXPECT_EQ(final_response.content, "It is sunny.");
  // The link goes to the last tool result and passes over the closing status, although that status
  // is delivered in between.
  EXPECT_EQ(previous_steps(final_response), (std::vector<std::string>{"get_done_003"}));
  ASSERT_TRUE(final_response.references);
  EXPECT_EQ(final_response.references->size(), 1u);
  EXPECT_EQ(*final_response.total_usage, usage);
  EXPECT_EQ(final_response.metadata.at("agent_name"), "weather");

  EXPECT_TRUE(agent.bookkeeping_empty());
  EXPECT_EQ(THREAD_ID_CVAR.get(*context), std::nullopt);
  // The counter object itself remains in the context after the run; what must be gone is the entry
  // of this thread, so its count is nullopt and not zero.
  EXPECT_EQ(STEP_COUNTER_CVAR.get(*context)->count("t1"), std::nullopt);
}

// Two calls in one model message, then a single call in a second message, show which earlier steps
// a new step names as its predecessors in each mode.
TEST(GraphAgentStream, StepsLinkByTheOperationMode) {
  struct Case {
    const char* mode;
    std::vector<std::string> second_call_follows;
    std::vector<std::string> final_follows;
  };
  // In parallel mode links gather: the second call follows both results 003 and 004, and the final
  // response follows these and 006. In sequential mode only the latest result counts, so the
  // second call follows 004 alone and the final response 006 alone.
  const Case cases[] = {
      {"parallel", {"sear_done_003", "calc_done_004"}, {"sear_done_003", "calc_done_004", "get_done_006"}},
      {"sequential", {"calc_done_004"}, {"get_done_006"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ScriptedAgent agent("planner", stream_script({
                                       model_calls({{"c1", "search"}, {"c2", "calc"}}),
                                       tools_answer({{"c1", "search", "found"}, {"c2", "calc", "42"}}),
                                       model_calls({{"c3", "get_weather"}}),
                                       tools_answer({{"c3", "get_weather", "sunny"}}),
                                       model_answers("done"),
                                   }));
    auto context = std::make_shared<aio::Context>();
    // The mode is stored through the context, so the run below has to be given this same context.
    agent.set_operation_mode(c.mode, *context);
    auto records = collect(agent, "go", on_thread("t"), context);
    // The message with two calls yields one "parent" event, 002, in place of a "start" event, and
    // each of the two results takes a number of its own. The assertion also guards the fixed
    // indexes used below, up to 7.
    ASSERT_EQ(step_ids(records),
              (std::vector<std::string>{"status_update_001", "searca_parent_002", "sear_done_003", "calc_done_004",
                                        "get_start_005", "get_done_006", "status_update_008", "final_007"}));
    EXPECT_EQ(previous_steps(event_at(records, 2)), (std::vector<std::string>{"searca_parent_002"}));
    EXPECT_EQ(previous_steps(event_at(records, 3)), (std::vector<std::string>{"searca_parent_002"}));
    EXPECT_EQ(previous_steps(event_at(records, 4)), c.second_call_follows);
    // Index 7 is the final response, whose id ends in 007; the closing status with 008 sits before
    // it at index 6.
    EXPECT_EQ(previous_steps(event_at(records, 7)), c.final_follows);
  }
}

// The finish reason "length" keeps the last answer from being a final response: it goes out as a
// content chunk, and the stream adds its own completion event as the last record.
TEST(GraphAgentStream, WithoutAFinalResponseTheStreamIsClosedByACompletionEvent) {
  ScriptedAgent agent("planner", stream_script({
                                     model_calls({{"c1", "get_weather"}}),
                                     tools_answer({{"c1", "get_weather", "sunny"}}),
                                     model_answers("partial answer", "length"),
                                 }));
  auto records = collect(agent, "go", on_thread("t"));
  // Here the closing pair is numbered in delivery order, 005 then 006, because the completion
  // event is made after the status. With a real final response the two numbers are the other way
  // round.
  ASSERT_EQ(step_ids(records), (std::vector<std::string>{"status_update_001", "get_start_002", "get_done_003",
                                                          "content_004", "status_update_005", "final_006"}));
  EXPECT_EQ(event_at(records, 3).event_type, A2AStreamEventType::CONTENT_CHUNK);
  EXPECT_EQ(event_at(records, 4).content, "Agent thinking and activity finished");
  const A2AEvent& completion = event_at(records, 5);
  EXPECT_EQ(completion.content, "Stream finished.");
  EXPECT_TRUE(completion.is_final);
  // Neither the content chunk nor the closing status becomes a predecessor; the completion event
  // links back to the last tool result.
  EXPECT_EQ(previous_steps(completion), (std::vector<std::string>{"get_done_003"}));
  EXPECT_FALSE(completion.artifacts);
  EXPECT_FALSE(completion.references);
  EXPECT_TRUE(agent.bookkeeping_empty());
}

TEST(GraphAgentStream, AFailingGraphEndsWithOneFailureRecordAndPendingArtifacts) {
  const json::object chart{{"name", "chart.png"}, {"data", "AAAA"}, {"mime_type", "image/png"}};
  // Differs from chart in the mime type only. The failure record below holds just the first of the
  // two, so the mime type doesn't make an artifact a new one.
  const json::object same_chart{{"name", "chart.png"}, {"data", "AAAA"}, {"mime_type", "image/jpeg"}};
  ScriptedAgent agent("planner", stream_script({
                                     model_calls({{"c1", "search"}}),
                                     [&](const graph::State&, const chat::RunConfig&) {
                                       // The state update carries artifacts but no tool message,
                                       // so no event arises that could take them. They are still
                                       // pending when the next step throws.
                                       return graph::State{{"artifacts", json::array{chart, same_chart}}};
                                     },
                                     fails_with("boom"),
                                 }));
  LogCapture log(GRAPH_AGENT_LOGGER);
  auto context = std::make_shared<aio::Context>();
  auto records = collect(agent, "go", on_thread("t"), context);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(step_ids(records), (std::vector<std::string>{"status_update_001", "sear_start_002", "<map>"}));
  // The failure record is plain JSON without a step id and takes the place of the closing pair.
  // The error doesn't reach collect as an exception, so the record and the log line are the signs
  // of it.
  EXPECT_EQ(std::get<json::object>(records[2]),
            (json::object{{"status", "failed"}, {"content", "Error: boom"}, {"artifacts", json::array{chart}}}));
  EXPECT_TRUE(log.has("ERROR Error in agent stream: boom"));
  EXPECT_TRUE(agent.bookkeeping_empty());
  EXPECT_EQ(THREAD_ID_CVAR.get(*context), std::nullopt);
}

// Tool answer and artifacts arrive in the same state update, which makes the tool result, at index
// 2, the first event able to carry the chart.
TEST(GraphAgentStream, ArtifactsGoOnceToTheFirstEventAfterThem) {
  const json::object chart{{"name", "chart.png"}, {"data", "AAAA"}};
  ScriptedAgent agent("planner",
                      stream_script({
                          model_calls({{"c1", "plot"}}),
                          tools_answer({{"c1", "plot", "drawn"}}, graph::State{{"artifacts", json::array{chart}}}),
                          model_answers("Here is the chart."),
                      }));
  auto records = collect(agent, "plot it", on_thread("t"));
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(event_at(records, 2).artifacts, json::array{chart});
  EXPECT_FALSE(event_at(records, 4).artifacts);  // the chart is still in the state, but was attached
}

// Takes the first record, then lets the stream go.
aio::awaitable<void> read_one_and_drop(ScriptedAgent& agent, std::shared_ptr<aio::Context> context,
                                       std::vector<A2AStreamRecord>& got) {
  // The stream is local to this coroutine and never closed explicitly, so it is its destruction on
  // return that has to start the clean-up.
  auto stream = agent.arun_a2a_stream("go", on_thread("t"), context);
  if (auto record = co_await stream.next()) got.push_back(std::move(*record));
}

TEST(GraphAgentStream, AnAbandonedStreamIsCleanedUpOnce) {
  // A second step is scripted so that the graph still has work left when the stream is dropped.
  ScriptedAgent agent("planner", stream_script({model_calls({{"c1", "search"}}), model_answers("done")}));
  auto context = std::make_shared<aio::Context>();
  LogCapture log(GRAPH_AGENT_LOGGER);
  std::vector<A2AStreamRecord> got;
  // run_blocking returns after the coroutine has finished, so the references to the local objects
  // stay valid throughout, and the checks below see the state after the stream was destroyed.
  aio::run_blocking([&] { return read_one_and_drop(agent, context, got); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(agent.bookkeeping_empty());
  EXPECT_EQ(THREAD_ID_CVAR.get(*context), std::nullopt);
  EXPECT_EQ(STEP_COUNTER_CVAR.get(*context)->count("t"), std::nullopt);
  EXPECT_FALSE(log.has_containing("Resetting _THREAD_ID_CVAR failed"));
}

// The spans the tracer ends, kept for the test to read.
class KeptSpans : public ordo_core::SpanProcessor {
 public:
  // Stores a copy under the lock, since spans() may read the list while a span is being ended.
  void on_end(const ordo_core::SpanData& span) override {
    std::lock_guard lock(mutex_);
    spans_.push_back(span);
  }
  // Spans are stored as they end and nothing is buffered, so there is nothing to wait for.
  bool force_flush(std::chrono::milliseconds) override { return true; }
  // Returns a copy, so the caller can go on using the list after the lock is released, even if
  // more spans end meanwhile.
  std::vector<ordo_core::SpanData> spans() {
    std::lock_guard lock(mutex_);
    return spans_;
  }

 private:
  // Guards spans_; each access to the list takes it first.
  std::mutex mutex_;
  std::vector<ordo_core::SpanData> spans_;
};

// The three ways a consumer can leave a stream: reading until next() gives nothing, calling
// aclose() right after the final event, or letting the stream be destroyed after one record.
enum class Reading { to_the_end, closed_after_final, dropped_after_first };

// Counts into a variable of the caller, which stays readable whichever way the coroutine ends.
aio::awaitable<void> read_stream(ScriptedAgent& agent, Reading reading, std::size_t& got) {
  auto stream = agent.arun_a2a_stream("go", on_thread("t"));
  while (auto record = co_await stream.next()) {
    // Counted before the decision to stop, so the record that triggers the stop is included:
    // dropping after the first one gives 1, not 0.
    ++got;
    // Returns past the aclose() below, so the stream ends by destruction alone.
    if (reading == Reading::dropped_after_first) co_return;
    const auto* event = std::get_if<A2AEvent>(&*record);
    if (reading == Reading::closed_after_final && event && event->is_final) break;
  }
  // Reached after a break and also after a complete read. In the second case the stream is already
  // at its end, and closing it then must not turn its span into a failed one.
  co_await stream.aclose();
}

// A stream's span fails when the consumer closes or drops the stream before
// its end, also when it closes it right after the final event; a stream read
// to its end, or ended by a failure record, leaves it unset.
TEST(GraphAgentStream, TheStreamsSpanFailsWhenTheConsumerEndsItEarly) {
  auto kept = std::make_shared<KeptSpans>();
  ordo_core::install_tracer(std::make_shared<ordo_core::Tracer>(
      std::vector<std::shared_ptr<ordo_core::SpanProcessor>>{kept}, [](const json::object&) { return 1.0; }));
  ordo_core::ORDOFunctionsInstrumentor instrumentor;
  // Instruments the stream operation through its address in the operations table. This has to
  // happen before a stream is started, or that stream would leave no span.
  instrumentor.instrument({&graph_agent_operations().arun_a2a_stream});
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Reading reading;
    std::size_t records;
    ordo_core::SpanStatus status;
    std::string message;
  };
  // The counts follow from the scripts: "done" gives the opening status, the closing status and
  // the final response, so 3; "partial" adds a content chunk, so 4; "boom" gives the opening
  // status and the failure record, so 2. The step "never read" leaves the graph unfinished when
  // the consumer closes.
  const std::vector<Case> cases{
      {"final response, read to the end", {model_answers("done")}, Reading::to_the_end, 3,
       ordo_core::SpanStatus::unset, ""},
      {"final response, closed after it", {model_answers("done"), model_answers("never read")},
       Reading::closed_after_final, 3, ordo_core::SpanStatus::error, "exception"},
      {"completion event, closed after it", {model_answers("partial", "length")}, Reading::closed_after_final, 4,
       ordo_core::SpanStatus::error, "exception"},
      {"dropped after the first record", {model_answers("done")}, Reading::dropped_after_first, 1,
       ordo_core::SpanStatus::error, "exception"},
      {"failure record, read to the end", {fails_with("boom")}, Reading::to_the_end, 2,
       ordo_core::SpanStatus::unset, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAgent agent("planner", stream_script(c.steps));
    // The processor is shared by the cases and keeps their spans, so each case checks for one more
    // span than before and then looks at the last one.
    const std::size_t before = kept->spans().size();
    std::size_t got = 0;
    aio::run_blocking([&] { return read_stream(agent, c.reading, got); });
    EXPECT_EQ(got, c.records);
    const auto spans = kept->spans();
    ASSERT_EQ(spans.size(), before + 1);
    EXPECT_EQ(spans.back().name, "BaseLangGraphAgent.arun_a2a_stream");
    EXPECT_EQ(spans.back().status, c.status);
    EXPECT_EQ(spans.back().status_message, c.message);
    EXPECT_TRUE(agent.bookkeeping_empty());
  }
  // Instrumentation and tracer are installed beyond this test's own objects, so both are taken
  // down again before other tests run.
  instrumentor.uninstrument();
  ordo_core::install_tracer(nullptr);
}

TEST(GraphAgentStream, EarlierAnswersOfTheConversationAreNotThisRunsEvents) {
  ScriptedAgent agent("planner", stream_script({model_answers("new answer")}));
  RunArgs args = on_thread("t");
  // The history holds a finished answer of an earlier turn. Were it read as output of this run,
  // the stream would show a second final response with "old answer".
  args.messages = chat::Messages{chat::make_human_message(json::value("hi")), answer("old answer")};
  auto records = collect(agent, "and now?", args);
  EXPECT_EQ(step_ids(records), (std::vector<std::string>{"status_update_001", "status_update_003", "final_002"}));
  EXPECT_EQ(finals_in(records), 1u);
  EXPECT_EQ(event_at(records, 2).content, "new answer");

  // The same with the thread's earlier turns kept by a checkpointer.
  ScriptedAgentOptions options = stream_script({model_answers("answer")});
  // The saver keeps the state of a thread between runs, so the second run on "kept" starts with
  // the first question and answer already in its state.
  options.base.checkpointer = std::make_shared<graph::MemorySaver>();
  ScriptedAgent remembering("planner", options);
  // The records are of no interest here; this run only fills the checkpoint.
  collect(remembering, "first", on_thread("kept"));
  auto second = collect(remembering, "second", on_thread("kept"));
  // Numbering starts at 001 again although the thread is the same, since the step counter of a
  // thread doesn't outlive its run.
  EXPECT_EQ(step_ids(second), (std::vector<std::string>{"status_update_001", "status_update_003", "final_002"}));
}

TEST(GraphAgentStream, CustomRecordsOfToolsPassThrough) {
  ScriptedAgent agent(
      "planner", stream_script({
                     [](const graph::State&, const chat::RunConfig& config) {
                       auto writer = graph::get_stream_writer(config);
                       // Despite its "tool_call" event type the object isn't made into an
                       // A2AEvent: it arrives as plain JSON, between the opening status and the
                       // closing pair.
                       writer(json::value(json::object{{"event_type", "tool_call"}, {"content", "sub-agent working"}}));
                       // The empty state adds no message, so the record from the writer is the
                       // only one this step gives, which makes 4 in all.
                       return graph::State();
                     },
                     model_answers("done"),
                 }));
  auto records = collect(agent, "go", on_thread("t"));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(std::get<json::object>(records[1]).at("content"), "sub-agent working");
}

// ---- MCP failures at the start of a stream ----

class GraphAgentStreamWithMcp : public ::testing::Test {
 protected:
  // Builds an agent with one configured MCP server whose client is a fake offering no tools. With
  // fail left empty the registration succeeds; otherwise fail throws the error that the
  // registration has to deal with.
  std::unique_ptr<ScriptedAgent> make(ScriptedAgentOptions options, std::function<void()> fail = nullptr) {
    auto agent = std::make_unique<ScriptedAgent>("planner", std::move(options));
    agent->add_mcp_server(json::object{{"files", json::object{{"command", "files-server"}}}});
    agent->mcp_client = std::make_shared<FakeMcpClient>(chat::Tools{}, std::move(fail));
    return agent;
  }
};

// A value error of the registration or of the stream's set-up ends the
// stream with the one "MCP Error" record; no graph input is built after a
// failed registration and nothing is left behind.
TEST_F(GraphAgentStreamWithMcp, ValueErrorsBecomeTheMcpErrorRecord) {
  // fail_input makes the building of the graph input fail, fail_registration the fetching of the
  // tools. registration_log tells whether the registration's own error line is expected in
  // addition to the stream's.
  struct Case {
    std::string name;
    std::optional<std::string> fail_input;
    std::function<void()> fail_registration;
    std::string message;
    bool registration_log;
  };
  // The validation error is treated like a value error, and its text joins field and message:
  // "servers.files" and "missing command" become "servers.files: missing command".
  const std::vector<Case> cases = {
      {"an input error", "bad input", nullptr, "bad input", false},
      {"a registration value error", std::nullopt, [] { throw common::ValueError("bad server list"); },
       "bad server list", true},
      {"a registration validation error", std::nullopt,
       [] { throw common::ValidationError("servers.files", "missing command"); }, "servers.files: missing command",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAgentOptions options = stream_script({model_answers("done")});
    options.fail_input = c.fail_input;
    auto agent = make(options, c.fail_registration);
    LogCapture log(GRAPH_AGENT_LOGGER);
    auto records = collect(*agent, "go");
    // A single record means that not even the opening status is sent when the set-up fails.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::get<json::object>(records[0]),
              (json::object{{"status", "failed"}, {"content", "MCP Error: " + c.message}}));
    EXPECT_TRUE(log.has("ERROR Error during A2A stream: " + c.message));
    // Comparing with the flag checks both directions: the line must be there for the registration
    // errors and must be absent for the input error.
    EXPECT_EQ(log.has("ERROR Agent 'planner': Value error during MCP tool registration: " + c.message),
              c.registration_log);
    // One fetch is expected in the input error case too, because the tools are registered before
    // the input is built.
    EXPECT_EQ(std::dynamic_pointer_cast<FakeMcpClient>(agent->mcp_client)->fetches, 1);
    EXPECT_TRUE(agent->inputs.empty());
    EXPECT_TRUE(agent->tool_set().mcp_tools.empty());
    EXPECT_TRUE(agent->bookkeeping_empty());
  }

  // Without an MCP server the same input error isn't turned into a record but reaches the consumer
  // as the exception itself.
  ScriptedAgentOptions options = stream_script({model_answers("done")});
  options.fail_input = "bad input";
  ScriptedAgent without_mcp("plain", options);
  EXPECT_THROW(collect(without_mcp, "go"), common::ValueError);
}

TEST_F(GraphAgentStreamWithMcp, AFailedRegistrationReachesTheConsumer) {
  // A connection error is no value error, so no "MCP Error" record is made: it is wrapped in a
  // RuntimeError with a prefix and thrown to the consumer.
  auto agent = make(stream_script({model_answers("done")}), [] { throw common::ConnectionError("unreachable"); });
  // Written out instead of using EXPECT_THROW because the text of the exception is checked too;
  // the ADD_FAILURE line is reached only if collect returns normally.
  try {
    collect(*agent, "go");
    ADD_FAILURE() << "streamed";
  } catch (const common::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to register MCP tools: unreachable");
  }
}

TEST_F(GraphAgentStreamWithMcp, TheKnownCleanupIssueIsSuppressed) {
  auto agent = make(stream_script({model_answers("done")}),
                    [] { throw common::RuntimeError("Attempted to exit cancel scope in a different task"); });
  LogCapture log(GRAPH_AGENT_LOGGER);
  // The stream ends with no record at all, neither a status nor a failure, and without an
  // exception; the warning in the log is the only trace.
  EXPECT_TRUE(collect(*agent, "go").empty());
  EXPECT_TRUE(log.has_containing("WARNING Known issue in MCP library during cleanup, suppressing error: "));
}

// Reads up to the final response, then closes the stream.
aio::awaitable<void> close_after_final(ScriptedAgent& agent, std::vector<A2AStreamRecord>& got) {
  auto stream = agent.arun_a2a_stream("go", on_thread("t"));
  while (auto record = co_await stream.next()) {
    got.push_back(std::move(*record));
    // Looks at the stored element, since the record itself has just been moved from.
    if (auto* event = std::get_if<A2AEvent>(&got.back()); event && event->is_final) break;
  }
  co_await stream.aclose();
}

TEST_F(GraphAgentStreamWithMcp, AClientClosingTheStreamEndsItQuietly) {
  // The second step stays unread, so the close meets a graph that hasn't finished.
  auto agent = make(stream_script({model_answers("done"), model_answers("never read")}));
  LogCapture log(GRAPH_AGENT_LOGGER);
  std::vector<A2AStreamRecord> got;
  aio::run_blocking([&] { return close_after_final(*agent, got); });
  // The closing status precedes the final response, so a client that leaves at the final event has
  // already received the whole closing pair.
  EXPECT_EQ(step_ids(got), (std::vector<std::string>{"status_update_001", "status_update_003", "final_002"}));
  EXPECT_TRUE(log.has("INFO A2A stream closed by client. MCP cleanup handled."));
  EXPECT_FALSE(log.has_containing("A2A persisting memory after stream"));  // no late save after a close
  EXPECT_TRUE(agent->bookkeeping_empty());
}

// ---- memory ----

struct Seen {
  std::vector<std::size_t> saves_at_final;  // saves made when each final response arrived
};

// Notes the number of saves at the moment a final response is handed over, which the finished list
// of records couldn't show, and then reads on to the end so that a late save would still take
// place.
aio::awaitable<void> watch_saves(ScriptedAgent& agent, const FakeMemory& memory, Seen& seen) {
  auto stream = agent.arun_a2a_stream("What is the weather?", on_thread("t"));
  while (auto record = co_await stream.next()) {
    auto* event = std::get_if<A2AEvent>(&*record);
    if (event && event->event_type == A2AStreamEventType::FINAL_RESPONSE) seen.saves_at_final.push_back(memory.saves.size());
  }
}

TEST(GraphAgentStreamMemory, TheExchangeIsSavedOnceBeforeTheFinalResponseIsHandedOver) {
  auto memory = std::make_shared<FakeMemory>();
  // A stored memory that matches the question; it should be put in front of the graph input but
  // stay out of the text that is saved.
  memory->hits = json::array{json::object{{"memory", "lives in Paris"}}};
  FakeMemoryBackend backend(memory);
  ScriptedAgentOptions options = stream_script({model_answers("Sunny.")});
  // The agent_id given here appears as the user_id in the log line checked below.
  options.base.kwargs = json::object{{"memory_backend", "fake"}, {"agent_id", "scope"}};
  ScriptedAgent agent("planner", options);
  LogCapture log(GRAPH_AGENT_LOGGER);
  Seen seen;
  aio::run_blocking([&] { return watch_saves(agent, *memory, seen); });
  // The braces make a list with the single element 1: one final response arrived, and one save had
  // been made by then.
  EXPECT_EQ(seen.saves_at_final, std::vector<std::size_t>{1});
  // Checked after the stream has ended, so it also rules out a second save at the end.
  ASSERT_EQ(memory->saves.size(), 1u);
  EXPECT_EQ(memory->saves[0].user_text, "What is the weather?");  // without the memory block
  EXPECT_EQ(memory->saves[0].ai_text, "Sunny.");
  // The graph does get the memory block, while the saved user text above is the bare question.
  EXPECT_TRUE(agent.inputs.back().starts_with("<RELEVANT_MEMORY>"));
  // The length is that of the answer: "Sunny." has 6 characters.
  EXPECT_TRUE(log.has("INFO Agent 'planner': A2A persisting memory early (len=6) for user_id='scope'"));
  EXPECT_FALSE(log.has_containing("A2A persisting memory after stream"));
}

TEST(GraphAgentStreamMemory, WithoutMemoryTheLateSaveOnlyLogs) {
  ScriptedAgent agent("planner", stream_script({model_answers("Sunny.")}));
  LogCapture log(GRAPH_AGENT_LOGGER);
  collect(agent, "What is the weather?", on_thread("t"));
  // With no early save made, the stream takes the late path after its end. Only the start of the
  // user id is matched, since no agent_id was set here.
  EXPECT_TRUE(log.has_containing("INFO Agent 'planner': A2A persisting memory after stream (len=6) for user_id='agent-"));
  // The late path still calls the save, and it is the save itself that finds memory disabled and
  // does nothing.
  EXPECT_TRUE(log.has("DEBUG Memory: Skipping save_interaction - memory disabled or empty text"));
}

}  // namespace
}  // namespace tarn_agents::testing
