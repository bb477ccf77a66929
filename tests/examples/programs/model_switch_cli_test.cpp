// The model-switch console driven through its standard input: a switch to
// each of the ten identifiers answers one turn through that provider's
// local fake (Chat Completions, Gemini and Vertex AI, Bedrock Converse),
// every turn sends the whole conversation so far, the dialogue refuses
// selections out of range and inputs that are not integers, commands are
// read in any letter case and with blanks around them, and the end of the
// input ends the program.

#include "program_fixture.hpp"

#include "fakes/scripted/provider_cases.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace example_programs {
namespace {

namespace testing_cases = tarn_agents::tarn_inference::testing;
using fake_openai::ScopedEnv;

std::string loop_reply(const std::string& text) {
  return R"({"loop": true, "responses": [{"reply": ")" + text + R"("}]})";
}

// The three fakes, and every variable the console reads pointed at them.
class ModelSwitchCli : public ProgramTest {
 protected:
  ~ModelSwitchCli() override { std::filesystem::remove(service_account_); }

  ModelSwitchCli() {
    serve_model(loop_reply("Hello from Chat Completions."));
    google_.start();
    service_account_ = testing_cases::write_service_account(google_.base_url());
    bedrock_.start();
    const std::string local = "http://127.0.0.1:" + std::to_string(model().port());
    for (auto [name, value] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"GEMINI_API_KEY", "gemini-programs-test"},
             {"GOOGLE_API_KEY", std::nullopt},
             {"GOOGLE_APPLICATION_CREDENTIALS", std::nullopt},
             {"GOOGLE_GEMINI_BASE_URL", google_.base_url()},
             {"GOOGLE_VERTEX_BASE_URL", google_.base_url()},
             {"GOOGLE_VERTEX_AI_CREDENTIAL_PATH", service_account_},
             {"AWS_ENDPOINT_URL_BEDROCK_RUNTIME", bedrock_.base_url()},
             {"BEDROCK_ACCESS_KEY_ID", fake_bedrock::TEST_KEY.access_key_id},
             {"BEDROCK_SECRET_ACCESS_KEY", fake_bedrock::TEST_KEY.secret_access_key},
             {"DEEPINFRA_BASE_URL", model().base_url() + "/openai"},
             {"DEEPINFRA_API_KEY", "deepinfra-programs-test"},
             {"OPENAI_COMPATIBLE_API_KEY", std::nullopt},
             {"SELF_HOSTED_LLM_BASE_URL", model().base_url() + "/"},
             {"AZURE_OPENAI_ENDPOINT", local},
             {"AZURE_OPENAI_DEPLOYMENT", "gpt-4o-deployment"},
             {"AZURE_OPENAI_API_KEY", "azure-programs-test"},
         }) {
      env_.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    ids_ = {"openai/gpt-4.1",
            "google/gemini-2.5-flash",
            "bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0",
            "google/gemini-2.5-pro",
            "openai-compatible/" + model().base_url() + "/openai:Qwen/Qwen3-30B-A3B",
            "openai-compatible/" + model().base_url() + "/openai:deepseek-ai/DeepSeek-V3",
            "openai-compatible/" + model().base_url() + "/openai:deepseek-ai/DeepSeek-R1-0528",
            "openai-compatible/" + model().base_url() + "/:Qwen/Qwen3-32B-AWQ",
            "openai-compatible/Qwen/Qwen3-30B-A3B",
            "azure-openai/" + local + ":gpt-4o-deployment"};
  }

  std::string welcome() const {
    std::string ids;
    for (const auto& id : ids_) ids += (ids.empty() ? "'" : ", '") + id + "'";
    return "Welcome to the Hello World Model Switch CLI!\n"
           "\xF0\x9F\x8E\xAF Demonstrating Enhanced Credential Auto-Detection:\n"
           "  \xE2\x80\xA2 AWS Bedrock with dictionary credentials\n"
           "  \xE2\x80\xA2 Google Gemini with API key\n"
           "  \xE2\x80\xA2 Google Gemini with service account file\n"
           "  \xE2\x80\xA2 Legacy lm_api_key support still works!\n\n"
           "Available models: [" +
           ids +
           "]\n"
           "Loaded model: openai/gpt-4.1\n"
           "Type your message, or type /switch to change model, or /exit to quit or /help to show available "
           "commands.\n";
  }

  // What "/switch" prints up to and including the prompt for the number.
  std::string dialogue(const std::string& current) const {
    std::string text = "You: Current model: " + current + "\nAvailable models:\n";
    for (std::size_t i = 0; i < ids_.size(); ++i) text += "  [" + std::to_string(i + 1) + "] " + ids_[i] + "\n";
    return text + "Select model number: ";
  }

  std::vector<std::string> google_turns() const {
    std::vector<std::string> bodies;
    for (const auto& request : google_.requests())
      if (request.path != "/token") bodies.push_back(json::serialize(request.body));
    return bodies;
  }

  fake_scripted::ScriptedServer google_{fake_openai::parse_script(json::parse(loop_reply("Hello from Gemini."))),
                                        fake_google::wire()};
  fake_scripted::ScriptedServer bedrock_{fake_openai::parse_script(json::parse(loop_reply("Hello from Bedrock."))),
                                         fake_bedrock::wire()};
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::vector<std::string> ids_;
  std::string service_account_;
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(ModelSwitchCli, EveryIdentifierAnswersThroughItsProviderWithTheWholeConversation) {
  std::string input =
      "My name is Alex.\n/switch\n2\nWhat is my name?\n/switch\n3\nTurn three\n/switch\n 4 \nTurn four\n";
  std::string expected = welcome() + "You: Agent (openai/gpt-4.1): Hello from Chat Completions.\n";
  const auto turn = [&](std::size_t number, const std::string& reply) {
    expected += dialogue(ids_[number - 2]) + "Switched to model: " + ids_[number - 1] + "\nYou: Agent (" +
                ids_[number - 1] + "): " + reply + "\n";
  };
  turn(2, "Hello from Gemini.");
  turn(3, "Hello from Bedrock.");
  turn(4, "Hello from Gemini.");
  for (std::size_t number = 5; number <= 10; ++number) {
    input += "/switch\n" + std::to_string(number) + "\nTurn " + std::to_string(number) + "\n";
    turn(number, "Hello from Chat Completions.");
  }
  // Refused selections keep the model; a blank line is ignored; "exit"
  // without the slash is a message.
  const auto& azure = ids_[9];
  for (std::string refused : {"0", "11", "-3"}) {
    input += "/switch\n" + refused + "\n";
    expected += dialogue(azure) + "Invalid selection. No switch performed.\n";
  }
  for (std::string refused : {"2.5", "two", ""}) {
    input += "/switch\n" + refused + "\n";
    expected += dialogue(azure) + "Invalid input. No switch performed.\n";
  }
  input += "   \n/HELP\nexit\n/EXIT\n";
  expected +=
      "You: You: \nAvailable commands:\n  /help    Show this help message\n  /switch  Switch to another model\n"
      "  /exit    Quit the chat\nType anything else to chat with the assistant.\n\n"
      "You: Agent (" +
      azure + "): Hello from Chat Completions.\nYou: Goodbye!\n";

  auto result = run("hello_world_model_switch_cli", input);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, expected);

  const auto openai_requests = model().requests();
  ASSERT_EQ(openai_requests.size(), 8u);
  ASSERT_EQ(google_turns().size(), 2u);
  ASSERT_EQ(bedrock_.requests().size(), 1u);
  // The first turn sends the system message once; a switch keeps the
  // conversation, other models' replies included.
  EXPECT_EQ(count_of(request_text(0), "You are a helpful assistant."), 1u);
  const auto gemini_turn = google_turns()[0];
  EXPECT_NE(gemini_turn.find("My name is Alex."), std::string::npos) << gemini_turn;
  EXPECT_NE(gemini_turn.find("Hello from Chat Completions."), std::string::npos) << gemini_turn;
  const auto last = request_text(7);
  for (const char* said : {"My name is Alex.", "Hello from Gemini.", "Turn three", "Hello from Bedrock.", "Turn 9",
                           "\"content\":\"exit\""}) {
    EXPECT_NE(last.find(said), std::string::npos) << said;
  }
  EXPECT_NE(openai_requests[7].path.find("/openai/deployments/gpt-4o-deployment/"), std::string::npos);
  EXPECT_EQ(openai_requests[1].path, "/v1/openai/chat/completions");
}

TEST_F(ModelSwitchCli, CommandsWithBlanksQuitAndTheEndOfTheInputEndsTheProgram) {
  auto quit = run("hello_world_model_switch_cli", " /exit\n");
  EXPECT_EQ(quit.status, 0) << quit.err;
  EXPECT_EQ(quit.out, welcome() + "You: Goodbye!\n");

  auto ended = run("hello_world_model_switch_cli", "");
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.out, welcome() + "You: ");
  EXPECT_NE(ended.err.find("EOFError"), std::string::npos) << ended.err;

  // The end of the input in the dialogue is invalid input, then ends the program at "You: ".
  auto in_dialogue = run("hello_world_model_switch_cli", "/switch\n");
  EXPECT_EQ(in_dialogue.status, 1);
  EXPECT_EQ(in_dialogue.out, welcome() + dialogue(ids_[0]) + "Invalid input. No switch performed.\nYou: ");
  EXPECT_TRUE(model().requests().empty());
}

}  // namespace
}  // namespace example_programs
