// The graph agents' single-agent programs against the scripted model: each
// prints exactly its lines around the answer (blocking, asynchronous and
// streaming; chat model and model identifier), a failing stream shows as
// the one member's "Dict chunk" and nothing in its twin, a model identifier
// that builds no invoker ends the program with the runtime error, and the
// environment file wins over the process environment.

#include "program_fixture.hpp"

namespace example_programs {
namespace {

const std::string SINGLE_QUESTION = "What is the sum of 23 and 47? And then add 10 to that, then add 5 more.";
const std::string SINGLE_ANSWER = "23 + 47 = 70, plus 10 is 80, plus 5 is 85.";

// Three additions through add_numbers, then the answer.
const char* ARITHMETIC = R"({"responses": [
  {"when": {"last_role": "user", "contains": "sum of 23 and 47"},
   "tool_calls": [{"name": "add_numbers", "arguments": {"a": 23, "b": 47}}]},
  {"when": {"last_role": "tool", "contains": "70"},
   "tool_calls": [{"name": "add_numbers", "arguments": {"a": 70, "b": 10}}]},
  {"when": {"last_role": "tool", "contains": "80"},
   "tool_calls": [{"name": "add_numbers", "arguments": {"a": 80, "b": 5}}]},
  {"when": {"last_role": "tool", "contains": "85"}, "reply": "23 + 47 = 70, plus 10 is 80, plus 5 is 85."}]})";

const char* TOKYO_WEATHER = R"({"responses": [
  {"when": {"last_role": "user", "contains": "weather in Tokyo"},
   "tool_calls": [{"name": "weather_tool", "arguments": {"city": "Tokyo"}}]},
  {"when": {"last_role": "tool", "contains": "25°C, Clear skies"}, "reply": "Tokyo is at 25°C with clear skies."}]})";

const char* REFUSING = R"({"loop": true, "responses": [
  {"error": {"status": 400, "message": "The model is overloaded.", "type": "invalid_request_error"}}]})";

struct SingleMember {
  std::string program;
  const char* script;
  std::string model;  // as the requests name it
  std::string output;
};

using SingleAgentPrograms = ProgramTest;

TEST_F(SingleAgentPrograms, EachPrintsExactlyItsLinesAroundTheAnswer) {
  const std::vector<SingleMember> members{
      {"hello_world_langchain", ARITHMETIC, "gpt-4.1", SINGLE_ANSWER + "\n"},
      {"hello_world_langchain_lm_invoker", TOKYO_WEATHER, "gpt-4o", "Tokyo is at 25°C with clear skies.\n"},
      // The streams print the model's text only: no tool result, no line break.
      {"hello_world_langchain_stream", ARITHMETIC, "gpt-4.1", SINGLE_ANSWER},
      {"hello_world_langchain_stream_lm_invoker", ARITHMETIC, "gpt-4o", SINGLE_ANSWER},
      {"hello_world_langgraph_stream_lm_invoker", ARITHMETIC, "gpt-4.1", SINGLE_ANSWER},
      {"hello_world_langgraph", ARITHMETIC, "gpt-4.1",
       "--- Agent: LangGraphArithmeticAgent ---\nQuery: " + SINGLE_QUESTION +
           "\n\nRunning arun...\n[arun] Final Response: " + SINGLE_ANSWER + "\n--- End of LangGraph Example ---\n"},
      {"hello_world_langgraph_stream", ARITHMETIC, "gpt-4.1",
       "--- Agent: LangGraphArithmeticStreamAgent ---\nQuery: " + SINGLE_QUESTION + "\n\nRunning arun_stream...\n" +
           SINGLE_ANSWER + "\n\n--- End of LangGraph Stream Example ---\n"},
  };
  for (const auto& member : members) {
    SCOPED_TRACE(member.program);
    serve_model(member.script);
    auto result = run(member.program);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, member.output);
    EXPECT_EQ(model().remaining_steps(), 0u);
    EXPECT_NE(request_text(0).find("\"model\":\"" + member.model + "\""), std::string::npos) << request_text(0);
  }
}

TEST_F(SingleAgentPrograms, AFailingModelShowsOnlyInTheStreamThatPrintsRecords) {
  serve_model(REFUSING);
  auto printing = run("hello_world_langchain_stream_lm_invoker");
  EXPECT_EQ(printing.status, 0) << printing.err;
  // The record's literal form: the text holds a "'", so it is in double quotes.
  EXPECT_TRUE(
      printing.out.starts_with("Dict chunk: {'error': \"Streaming failed: Agent 'LangChainStreamingCalculator': "))
      << printing.out;
  EXPECT_NE(printing.out.find("The model is overloaded."), std::string::npos) << printing.out;
  EXPECT_TRUE(printing.out.ends_with("\"}\n")) << printing.out;

  auto silent = run("hello_world_langgraph_stream_lm_invoker");
  EXPECT_EQ(silent.status, 0) << silent.err;
  EXPECT_EQ(silent.out, "");
}

TEST_F(SingleAgentPrograms, AModelIdentifierWithoutInvokerEndsTheProgramWithTheRuntimeError) {
  serve_model(ARITHMETIC);
  fake_openai::ScopedEnv no_key("OPENAI_API_KEY", std::nullopt);
  const std::vector<std::pair<std::string, std::string>> members{
      {"hello_world_langchain_lm_invoker", "openai/gpt-4o"},
      {"hello_world_langchain_stream_lm_invoker", "openai/gpt-4o"},
      {"hello_world_langgraph_stream_lm_invoker", "openai/gpt-4.1"},
  };
  for (const auto& [program, model_id] : members) {
    SCOPED_TRACE(program);
    auto result = run(program);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("RuntimeError: Failed to build LM Invoker from model '" + model_id + "': "),
              std::string::npos)
        << result.err;
  }
  EXPECT_TRUE(model().requests().empty());
}

TEST_F(SingleAgentPrograms, TheEnvironmentFileWinsOverTheProcessEnvironment) {
  // The endpoint takes only the file's key; the process holds another.
  std::string script = ARITHMETIC;
  script.insert(1, R"("api_key": "sk-from-the-file", )");
  serve_model(script);
  write_file(work().path() / ".env", "OPENAI_API_KEY=sk-from-the-file\n");
  auto result = run("hello_world_langchain_stream_lm_invoker");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, SINGLE_ANSWER);
}

}  // namespace
}  // namespace example_programs
