// The coordinator programs against the scripted model: the graph
// coordinators delegate the weather and the arithmetic question to their
// sub-agents at once and print the coordinator's own answer; the memory
// coordinator answers four turns in new threads, linked only by what the
// local memory service keeps under "demo-coordinator-1".

#include "program_fixture.hpp"

#include "fakes/mem0/fake_mem0_server.hpp"

namespace example_programs {
namespace {

const std::string FINAL = "Tokyo has clear skies at 25°C, and 5 + 7 = 12.";

// The coordinator asks both sub-agents in one step, named `weather` and
// `math`; each answers with its own tool; the coordinator sums up.
std::string delegation_script(const std::string& weather, const std::string& math) {
  return R"({"responses": [
    {"when": {"last_role": "user", "contains": "weather in Tokyo and what is 5 + 7"},
     "tool_calls": [{"name": ")" +
         weather + R"(", "arguments": {"query": "What is the weather in Tokyo?"}},
                    {"name": ")" +
         math + R"(", "arguments": {"query": "What is 5 + 7?"}}]},
    {"when": {"last_role": "tool", "contains": "Agent] "}, "reply": ")" +
         FINAL + R"("},
    {"when": {"last_role": "user", "contains": "What is the weather in Tokyo?"},
     "tool_calls": [{"name": "weather_tool", "arguments": {"city": "Tokyo"}}]},
    {"when": {"last_role": "tool", "contains": "Clear skies"}, "reply": "Tokyo: 25°C, clear skies."},
    {"when": {"last_role": "user", "contains": "What is 5 + 7?"},
     "tool_calls": [{"name": "add_numbers", "arguments": {"a": 5, "b": 7}}]},
    {"when": {"last_role": "tool", "contains": "12"}, "reply": "5 + 7 = 12."}]})";
}

using CoordinatorPrograms = ProgramTest;

TEST_F(CoordinatorPrograms, GraphCoordinatorsDelegateToBothSubAgents) {
  const std::string lines =
      "--- Agents Initialized ---\n\n--- Running query: What is the weather in Tokyo and what "
      "is 5 + 7? ---\nResponse: " +
      FINAL + "\n";
  struct Member {
    std::string program;
    std::string weather_tool;
    std::string math_tool;
    std::string output;
  };
  const std::vector<Member> members{
      {"hello_world_multi_agent_langgraph", "delegate_to_WeatherAgent", "delegate_to_MathAgent", lines},
      {"hello_world_multi_agent_langgraph_lm_invoker", "delegate_to_WeatherAgent", "delegate_to_MathAgent", lines},
      // Agent names with blanks give tool names under the model's rules.
      {"hello_world_multi_agent_langchain", "delegate_to_Weather_Agent", "delegate_to_Math_Agent",
       "Response: " + FINAL + "\n"},
  };
  for (const auto& member : members) {
    SCOPED_TRACE(member.program);
    serve_model(delegation_script(member.weather_tool, member.math_tool));
    auto result = run(member.program);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, member.output);
    EXPECT_EQ(model().remaining_steps(), 0u);
    EXPECT_EQ(model().requests().size(), 6u);
  }
}

const char* MEMORY_TURNS = R"({"responses": [
  {"when": {"last_role": "user", "contains": "My name is Alex. I live in Singapore. Please remember this."},
   "reply": "Nice to meet you, Alex! I will remember that you live in Singapore."},
  {"when": {"last_role": "user",
            "contains": "<RELEVANT_MEMORY>\n- My name is Alex. I live in Singapore. Please remember this.\n</RELEVANT_MEMORY>\n\nWhere do I live, and please greet me by name?"},
   "reply": "Hello Alex! You live in Singapore."},
  {"when": {"last_role": "user", "contains": "Please calculate 15 * 23"},
   "tool_calls": [{"name": "delegate_to_HelperAgent", "arguments": {"query": "Calculate 15 * 23."}},
                  {"name": "delegate_to_InfoAgent", "arguments": {"query": "General facts about Singapore."}}]},
  {"when": {"last_role": "tool", "contains": "Agent] "},
   "reply": "15 * 23 = 345. Singapore is a city-state in Southeast Asia."},
  {"when": {"last_role": "user", "contains": "Calculate 15 * 23."}, "reply": "15 * 23 = 345."},
  {"when": {"last_role": "user", "contains": "General facts about Singapore."},
   "reply": "Singapore is a city-state in Southeast Asia."},
  {"when": {"last_role": "user", "contains": "What calculation did I ask for"},
   "reply": "You asked for 15 * 23, which is 345."}]})";

class MemoryCoordinatorProgram : public ProgramTest {
 protected:
  MemoryCoordinatorProgram() {
    memory_.start();
    memory_address_.emplace("MEM0_BASE_URL", memory_.base_url());
  }

  fake_mem0::FakeMem0Server memory_{std::string("m0-programs-test")};
  std::optional<fake_openai::ScopedEnv> memory_address_;
};

TEST_F(MemoryCoordinatorProgram, FourTurnsLinkedOnlyByTheMemoryOfTheAgentId) {
  serve_model(MEMORY_TURNS);
  fake_openai::ScopedEnv key("MEM0_API_KEY", "m0-programs-test");
  auto result = run("hello_world_mem0_coordinator");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "--- Turn 1: Memory Introduction ---\n"
            "Q: My name is Alex. I live in Singapore. Please remember this.\n"
            "A: Nice to meet you, Alex! I will remember that you live in Singapore.\n"
            "\n--- Turn 2: Memory Recall & Greeting ---\n"
            "Q: Where do I live, and please greet me by name?\n"
            "A: Hello Alex! You live in Singapore.\n"
            "\n--- Turn 3: Calculation & Location Facts ---\n"
            "Q: Please calculate 15 * 23 and tell me some general facts about where I live.\n"
            "A: 15 * 23 = 345. Singapore is a city-state in Southeast Asia.\n"
            "\n--- Turn 4: Memory Recall of Previous Calculation ---\n"
            "Q: What calculation did I ask for and what was the result?\n"
            "A: You asked for 15 * 23, which is 345.\n");
  EXPECT_EQ(model().remaining_steps(), 0u);
  // Each turn's query as asked, kept under the agent id.
  const auto kept = memory_.memories_of("demo-coordinator-1");
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].memory, "My name is Alex. I live in Singapore. Please remember this.");
}

TEST_F(MemoryCoordinatorProgram, WithoutTheMemoryKeyNothingIsPrinted) {
  serve_model(MEMORY_TURNS);
  fake_openai::ScopedEnv key("MEM0_API_KEY", "  ");
  auto result = run("hello_world_mem0_coordinator");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("ValueError: MEM0_API_KEY is required but not set. Add it to your .env file and "
                            "environment."),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(model().requests().empty());
}

}  // namespace
}  // namespace example_programs
