// The ReAct agent end to end against the local Chat Completions endpoint: a
// model identifier or a chat model, two tools called in one turn and run
// concurrently, usage summed over the run, through every entry point; and a
// stored tool output passed by reference to a second tool.

#include <gtest/gtest.h>

#include "langgraph_react_agent_fakes.hpp"

#include "tarn_agents/platform/chat/chat_openai.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"

#include <boost/json/parse.hpp>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace graph = tarn_agents::graph;

namespace tarn_agents {
namespace {

using namespace testing;
using fake_openai::ScopedEnv;

// Turn 1: both tools; turn 2 (after the tool results): the answer. Reused
// for every run.
constexpr const char* TWO_TOOLS_SCRIPT = R"({"loop": true, "responses": [
  {"when": {"last_role": "user"},
   "tool_calls": [{"name": "get_weather", "arguments": {"city": "Paris"}, "id": "call_weather"},
                  {"name": "get_time", "arguments": {"city": "Paris"}, "id": "call_time"}],
   "usage": {"prompt_tokens": 12, "completion_tokens": 4}},
  {"when": {"last_role": "tool"}, "reply": "Sunny in Paris, and it is noon.",
   "usage": {"prompt_tokens": 20, "completion_tokens": 6}}]})";

// The sum over the two turns of one run of TWO_TOOLS_SCRIPT: 12 + 20 input tokens, 4 + 6 output
// tokens, 42 in all. Change the script's usage numbers and these together.
const json::value TOTAL_USAGE = json::object{{"input_tokens", 32}, {"output_tokens", 10}, {"total_tokens", 42}};
// Must stay equal to the script's final reply, since the checks compare it word for word.
const std::string ANSWER = "Sunny in Paris, and it is noon.";

json::object city_schema() {
  return {{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}, {"required", {"city"}}};
}

// get_weather finishes only after get_time has: the two overlap, and their
// results come back in reverse order of the model's calls.
ToolList overlapping_tools() {
  // Shared by both tools through their captures and never reset, so it holds back get_weather only
  // in the first run of an agent. In later runs the flag is already true and the fixed yields
  // below alone keep get_weather last.
  auto time_done = std::make_shared<bool>(false);
  auto weather = chat::StructuredTool::from_function(
      "get_weather", "Current weather of a city", city_schema(),
      [time_done](json::object args, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        // The wait is bounded so that tools run one after the other would not hang the test:
        // get_weather would give up after 10000 yields, finish first, and fail the order checks
        // instead.
        for (int i = 0; i < 10000 && !*time_done; ++i) co_await aio::yield_now();
        // get_time sets the flag before it returns, so these extra yields give its result time to
        // be recorded before get_weather finishes.
        for (int i = 0; i < 100; ++i) co_await aio::yield_now();
        co_return "Sunny in " + std::string(args.at("city").as_string());
      });
  auto time = chat::StructuredTool::from_function(
      "get_time", "Local time of a city", city_schema(),
      [time_done](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        *time_done = true;
        co_return "12:00";
      });
  // Same order as the calls in the script, so a result list that starts with get_time shows
  // completion order and not call order.
  return {weather, time};
}

// Each test calls serve() first, then builds its agent. The members are destroyed in reverse
// order, so the base URL setting goes before the server it points to.
class ReactEndToEndTest : public ::testing::Test {
 protected:
  // The server is started before its URL is read and put in OPENAI_BASE_URL. An agent given only a
  // model identifier is handed no URL by the test, so the variable has to be set before that agent
  // is built.
  void serve(const char* script) {
    server_ = std::make_unique<fake_openai::FakeOpenAIServer>(fake_openai::parse_script(json::parse(script)));
    server_->start();
    base_url_ = std::make_unique<ScopedEnv>("OPENAI_BASE_URL", server_->base_url());
  }

  // Passes the key and the URL explicitly, unlike the model identifier case, which gets them from
  // the environment. Needs serve() to have run, because it dereferences server_.
  std::shared_ptr<chat::ChatOpenAI> chat_model() const {
    return chat::ChatOpenAI::create({.model = "gpt-4o-mini", .api_key = "sk-test", .base_url = server_->base_url()});
  }

  ScopedEnv api_key_{"OPENAI_API_KEY", "sk-test"};
  std::unique_ptr<fake_openai::FakeOpenAIServer> server_;
  std::unique_ptr<ScopedEnv> base_url_;
};

// Tool messages in completion order: get_time, then get_weather.
void expect_tool_round(const graph::State& state) {
  const auto& messages = state.get<chat::Messages>("messages");
  // Five messages: the question, the model's turn with two calls, two tool results and the answer.
  // The assertion leaves only this helper when it fails, which is enough to keep the indexing
  // below in range; the calling test goes on.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_TRUE(messages[0]->is_human());
  EXPECT_EQ(messages[1]->tool_calls.size(), 2u);
  EXPECT_EQ(messages[2]->tool_call_id, "call_time");
  EXPECT_EQ(messages[2]->text(), "12:00");
  EXPECT_EQ(messages[3]->tool_call_id, "call_weather");
  EXPECT_EQ(messages[3]->text(), "Sunny in Paris");
  EXPECT_EQ(messages[4]->text(), ANSWER);
  // Usage is a sum over both model turns, so the last turn's 20 and 6 alone would fail here.
  EXPECT_EQ(state.get<json::value>("total_usage"), TOTAL_USAGE);
}

// What one served run streamed, split by kind with the order kept within each kind.
struct A2ARun {
  std::vector<A2AEvent> events;
  std::vector<json::object> records;
};

// The coroutine captures the parameters by reference. That holds because run_blocking returns only
// once the stream is drained, while query and args are still alive.
A2ARun collect_a2a(LangGraphReactAgent& agent, std::string query, RunArgs args = {}) {
  return aio::run_blocking([&]() -> aio::awaitable<A2ARun> {
    A2ARun run;
    auto stream = agent.arun_a2a_stream(query, args);
    // An empty item marks the end of the stream.
    while (auto item = co_await stream.next()) {
      if (auto* event = std::get_if<A2AEvent>(&*item)) {
        run.events.push_back(*event);
      } else {
        // An item that is neither an event nor a JSON object would make std::get throw, so an
        // unexpected kind fails the test instead of being dropped.
        run.records.push_back(std::get<json::object>(*item));
      }
    }
    co_return run;
  });
}

// Drains the plain stream in the same way, keeping text pieces and records together in the order
// they arrived.
std::vector<AgentStreamChunk> collect_text(LangGraphReactAgent& agent, std::string query) {
  return aio::run_blocking([&]() -> aio::awaitable<std::vector<AgentStreamChunk>> {
    std::vector<AgentStreamChunk> chunks;
    auto stream = agent.arun_stream(query);
    while (auto item = co_await stream.next()) chunks.push_back(std::move(*item));
    co_return chunks;
  });
}

// Expects one TOOL_CALL event for the whole turn although the model made two calls, but one
// TOOL_RESULT for each tool, in completion order.
void expect_a2a_run(const A2ARun& run) {
  EXPECT_TRUE(run.records.empty());
  std::vector<std::string> results;
  // Points into run.events, which outlives this function. If there were several final responses,
  // the last one would be checked.
  const A2AEvent* final_event = nullptr;
  int tool_calls = 0;
  for (const auto& event : run.events) {
    if (event.event_type == A2AStreamEventType::TOOL_CALL) ++tool_calls;
    if (event.event_type == A2AStreamEventType::TOOL_RESULT) results.push_back(event.tool_info->at("name").as_string().c_str());
    if (event.event_type == A2AStreamEventType::FINAL_RESPONSE) final_event = &event;
  }
  EXPECT_EQ(tool_calls, 1);
  EXPECT_EQ(results, (std::vector<std::string>{"get_time", "get_weather"}));
  // Stops here when no final response came, since the lines below dereference the pointer.
  ASSERT_NE(final_event, nullptr);
  EXPECT_EQ(final_event->content, ANSWER);
  EXPECT_TRUE(final_event->is_final);
  ASSERT_TRUE(final_event->total_usage);
  EXPECT_EQ(json::value(*final_event->total_usage), TOTAL_USAGE);
}

// The answer may arrive cut into several pieces, so callers search the joined text and not single
// chunks. Chunks that are not text are skipped.
std::string joined_text(const std::vector<AgentStreamChunk>& chunks) {
  std::string text;
  for (const auto& chunk : chunks)
    if (auto* piece = std::get_if<std::string>(&chunk)) text += *piece;
  return text;
}

// One agent serves all four runs in turn: run, arun, the text stream and the A2A stream. The
// script loops, so each run gets the same two turns, and a run that kept messages from the one
// before would break the count of five.
TEST_F(ReactEndToEndTest, ModelIdentifierThroughEveryEntryPoint) {
  serve(TWO_TOOLS_SCRIPT);
  LangGraphReactAgent agent("travel", "Answer travel questions with the tools.",
                            {.model = "openai/gpt-4o-mini", .tools = overlapping_tools()});
  // A model identifier is turned into an invoker; the chat model test below expects the opposite.
  ASSERT_TRUE(agent.lm_invoker);

  AgentRunResult blocking = agent.run("What is the weather and time in Paris?");
  EXPECT_EQ(blocking.get<json::value>("output"), json::value(ANSWER));
  expect_tool_round(blocking.get<graph::State>("full_final_state"));

  AgentRunResult awaited =
      aio::run_blocking([&] { return agent.arun("What is the weather and time in Paris?"); });
  EXPECT_EQ(awaited.get<json::value>("output"), json::value(ANSWER));
  expect_tool_round(awaited.get<graph::State>("full_final_state"));

  // Looks for the answer inside the text, so other text in the stream does not fail the check.
  EXPECT_NE(joined_text(collect_text(agent, "What is the weather and time in Paris?")).find(ANSWER),
            std::string::npos);

  expect_a2a_run(collect_a2a(agent, "What is the weather and time in Paris?"));

  // The model saw the tools and the results of both calls.
  const auto requests = server_->requests();
  // Requests are kept in order, so the first two are the two turns of the blocking run.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].body.at("tools").as_array().size(), 2u);
  const auto& sent = requests[1].body.at("messages").as_array();
  // The system message comes first and carries the instruction unchanged, as no tool output
  // manager is given here.
  EXPECT_EQ(sent.at(0).at("role"), json::value("system"));
  EXPECT_EQ(sent.at(0).at("content"), json::value("Answer travel questions with the tools."));
}

// The same four entry points with a chat model, which is used directly and leaves lm_invoker
// empty.
TEST_F(ReactEndToEndTest, ChatModelThroughEveryEntryPoint) {
  serve(TWO_TOOLS_SCRIPT);
  LangGraphReactAgent agent("travel", "Answer travel questions with the tools.",
                            {.model = chat_model(), .tools = overlapping_tools()});
  ASSERT_FALSE(agent.lm_invoker);

  AgentRunResult blocking = agent.run("What is the weather and time in Paris?");
  EXPECT_EQ(blocking.get<json::value>("output"), json::value(ANSWER));
  expect_tool_round(blocking.get<graph::State>("full_final_state"));

  AgentRunResult awaited =
      aio::run_blocking([&] { return agent.arun("What is the weather and time in Paris?"); });
  expect_tool_round(awaited.get<graph::State>("full_final_state"));

  std::vector<AgentStreamChunk> chunks = collect_text(agent, "What is the weather and time in Paris?");
  EXPECT_NE(joined_text(chunks).find(ANSWER), std::string::npos);
  // With a chat model the text stream also carries JSON records; one with a tool_output key is
  // expected for each of the two tools.
  int tool_outputs = 0;
  for (const auto& chunk : chunks)
    if (auto* record = std::get_if<json::object>(&chunk); record && record->contains("tool_output")) ++tool_outputs;
  EXPECT_EQ(tool_outputs, 2);

  expect_a2a_run(collect_a2a(agent, "What is the weather and time in Paris?"));
}

// The model first breaks its arguments' JSON, then, told so, sends them
// whole, and answers with the result. Reused for every run.
constexpr const char* BROKEN_ARGUMENTS_SCRIPT = R"({"loop": true, "responses": [
  {"when": {"last_role": "user"},
   "tool_calls": [{"name": "divide", "arguments": "{not json", "id": "call_broken"}]},
  {"when": {"last_role": "tool", "contains": "not a JSON object"},
   "tool_calls": [{"name": "divide", "arguments": {"a": 6, "b": 3}, "id": "call_whole"}]},
  {"when": {"last_role": "tool"}, "reply": "6 / 3 is 2."}]})";

// Arguments that are not JSON are a fault of the model like a wrong type in
// them: the call is answered with the error, the tool does not run, and the
// run goes on, with a model identifier or a chat model, run or served.
TEST_F(ReactEndToEndTest, ArgumentsThatAreNotJsonAreAnsweredAsAToolError) {
  serve(BROKEN_ARGUMENTS_SCRIPT);
  // Holds the arguments of each real execution of the tool, so a call answered with an error
  // leaves no trace in it.
  auto divisions = std::make_shared<std::vector<json::object>>();
  auto divide = chat::StructuredTool::from_function(
      "divide", "a divided by b",
      json::object{{"type", "object"},
                   {"properties", {{"a", {{"type", "integer"}}}, {"b", {{"type", "integer"}}}}},
                   {"required", {"a", "b"}}},
      [divisions](json::object args, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        divisions->push_back(args);
        // Integer division, so 6 and 3 give the text "2" checked below.
        co_return std::to_string(args.at("a").as_int64() / args.at("b").as_int64());
      });
  const std::string answer = "6 / 3 is 2.";
  for (bool chat_model_given : {false, true}) {
    SCOPED_TRACE(chat_model_given ? "chat model" : "model identifier");
    // Both passes share the list, so it is emptied to count only this pass. It is compared before
    // the served run, which executes the tool again and would add a second entry.
    divisions->clear();
    // The model is filled in afterwards because the two cases assign different types to the same
    // option.
    LangGraphReactAgentOptions options{.tools = ToolList{divide}};
    if (chat_model_given) {
      options.model = chat_model();
    } else {
      options.model = "openai/gpt-4o-mini";
    }
    LangGraphReactAgent agent("calculator", "Divide with the tool.", std::move(options));

    AgentRunResult result = agent.run("What is 6 / 3?");
    EXPECT_EQ(result.get<json::value>("output"), json::value(answer));
    const auto& messages = result.get<graph::State>("full_final_state").get<chat::Messages>("messages");
    // The question, the broken call, its error, the whole call, its result and the answer.
    ASSERT_EQ(messages.size(), 6u);
    // The unreadable text is not kept as arguments: the call records an empty object, and the raw
    // text appears only in the error message.
    EXPECT_EQ(messages[1]->tool_calls.at(0).args, json::object{});
    EXPECT_EQ(messages[2]->tool_call_id, "call_broken");
    EXPECT_EQ(messages[2]->text(),
              "Error: The model called tool 'divide' with arguments that are not a JSON object: {not json. "
              "Call the tool again with its arguments as one JSON object.");
    EXPECT_EQ(messages[4]->tool_call_id, "call_whole");
    EXPECT_EQ(messages[4]->text(), "2");
    EXPECT_EQ(messages[5]->text(), answer);
    // The tool ran once, with the whole arguments.
    EXPECT_EQ(*divisions, (std::vector<json::object>{{{"a", 6}, {"b", 3}}}));

    // Served, the task completes with the answer.
    const A2ARun served = collect_a2a(agent, "What is 6 / 3?");
    // back() on an empty list is undefined, so this has to stop the test.
    ASSERT_FALSE(served.events.empty());
    // The tool error is an ordinary turn of the conversation and must not surface as an ERROR
    // event; the content is printed if one does.
    for (const auto& event : served.events) EXPECT_NE(event.event_type, A2AStreamEventType::ERROR) << event.content;
    EXPECT_EQ(served.events.back().event_type, A2AStreamEventType::FINAL_RESPONSE);
    EXPECT_EQ(served.events.back().content, answer);
  }
  // The model was told what was wrong with its call.
  const auto requests = server_->requests();
  ASSERT_GE(requests.size(), 2u);
  // The second request of the first pass, whose last message is the tool error just produced.
  const auto& sent = requests[1].body.at("messages").as_array();
  EXPECT_EQ(sent.back().at("role"), "tool");
  EXPECT_NE(std::string(sent.back().at("content").as_string()).find("not a JSON object: {not json"),
            std::string::npos);
}

// Tool A's output is stored; the model then hands "$tool_output.call_a" to
// tool B, which receives the stored value.
constexpr const char* REFERENCE_SCRIPT = R"([
  {"tool_calls": [{"name": "fetch_report", "arguments": {"year": 2024}, "id": "call_a"}]},
  {"tool_calls": [{"name": "summarize", "arguments": {"report": "$tool_output.call_a"}, "id": "call_b"}]},
  {"reply": "The report is summarized."}])";

TEST_F(ReactEndToEndTest, StoredOutputPassedByReference) {
  serve(REFERENCE_SCRIPT);
  // 19 characters and 5000 more. The long value shows that the second tool gets the whole report
  // and not a shortened preview.
  const std::string report = std::string("Quarterly figures: ") + std::string(5000, 'x');
  auto fetch = RecordingTool("fetch_report", report);
  // Only this tool has its output stored automatically; summarize keeps the default.
  fetch.tool->store_final_output = true;
  auto summarize = RecordingTool("summarize", "Summary: mostly x.");
  auto manager = std::make_shared<ToolOutputManager>();
  LangGraphReactAgent agent("analyst", "Analyse reports.",
                            {.model = "openai/gpt-4o-mini",
                             .tools = ToolList{fetch.tool, summarize.tool},
                             .tool_output_manager = manager});

  // The thread id is part of the lookup: the same "t-report" is needed below to find the output
  // again.
  RunArgs args{.configurable = std::make_shared<json::value>(json::object{{"thread_id", "t-report"}})};
  AgentRunResult result = agent.run("Summarize the 2024 report.", args);
  EXPECT_EQ(result.get<json::value>("output"), json::value("The report is summarized."));

  // The model sent only the reference string; it was replaced by the stored report before the tool
  // ran.
  EXPECT_EQ(*summarize.args, (json::object{{"report", report}}));
  auto stored = manager->get_output("call_a", "t-report");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, json::value(report));
  EXPECT_EQ(stored->agent_name, "analyst");

  // The second model call was told about the stored output.
  const auto requests = server_->requests();
  // One request per turn: fetch, summarize, answer. This script does not loop, so an extra model
  // call would show up here.
  ASSERT_EQ(requests.size(), 3u);
  // Nothing is stored yet at the first call, so the instruction is sent as given.
  EXPECT_EQ(requests[0].body.at("messages").at(0).at("content"), json::value("Analyse reports."));
  const std::string instruction(requests[1].body.at("messages").at(0).at("content").as_string());
  // Once an output is stored, the instruction is wrapped in a template, which accounts for the
  // leading newline and the eight spaces.
  EXPECT_TRUE(instruction.starts_with("\n        Analyse reports.\n"));
  EXPECT_NE(instruction.find("<TOOL_OUTPUT_REFERENCES>"), std::string::npos);
  EXPECT_NE(instruction.find("\"reference\": \"$tool_output.call_a\""), std::string::npos);
  EXPECT_NE(instruction.find("\"tool\": \"fetch_report\""), std::string::npos);
}

}  // namespace
}  // namespace tarn_agents
