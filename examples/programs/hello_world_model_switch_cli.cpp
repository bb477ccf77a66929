// hello_world_model_switch_cli
//
// Hello World Model Switch CLI. Chat with a graph agent from the console and
// switch its language model between turns ("/switch"); the conversation is
// kept by the program and handed to every turn, so it survives a switch.
// "/help" lists the commands, "/exit" quits.
//
// Environment variables, read once at start (after the nearest ".env" file
// is loaded without replacing variables already set):
//   BEDROCK_ACCESS_KEY_ID, BEDROCK_SECRET_ACCESS_KEY  Amazon Bedrock credentials
//   GOOGLE_VERTEX_AI_CREDENTIAL_PATH                   service-account file for Vertex AI
//   DEEPINFRA_API_KEY                                  DeepInfra's key (older lm_api_key field)
//   DEEPINFRA_BASE_URL, SELF_HOSTED_LLM_BASE_URL,
//   AZURE_OPENAI_ENDPOINT, AZURE_OPENAI_DEPLOYMENT      the endpoints named in the identifiers
// The other providers' keys (OPENAI_API_KEY, GEMINI_API_KEY, ...) are found
// by the agents themselves.

#include "examples/common/program.hpp"
#include "examples/programs/model_switch_models.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/env_file.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace common = tarn_agents::common;
namespace json = boost::json;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

// The end of the input where a line was required.
class EOFError : public common::Error {
 public:
  using common::Error::Error;
  const char* kind() const noexcept override { return "EOFError"; }
};

std::string trimmed(const std::string& text) {
  const auto is_blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(text.begin(), text.end(), is_blank);
  auto last = std::find_if_not(text.rbegin(), text.rend(), is_blank).base();
  return first < last ? std::string(first, last) : std::string();
}

std::string lower_cased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Prompts and reads one line without its line break; nothing at the end of
// the input.
std::optional<std::string> read_line(const char* prompt) {
  std::cout << prompt << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

std::shared_ptr<LangChainAgent> make_agent(const ModelSwitchModels& models, const std::string& model_id) {
  LangGraphReactAgentOptions options;
  options.model = model_id;
  if (auto config = models.config_of(model_id)) options.config = config;
  return std::make_shared<LangChainAgent>("HelloWorldAgent-" + model_id, "You are a helpful assistant.",
                                          std::move(options));
}

void print_help() {
  std::cout << "\nAvailable commands:\n"
               "  /help    Show this help message\n"
               "  /switch  Switch to another model\n"
               "  /exit    Quit the chat\n"
               "Type anything else to chat with the assistant.\n\n";
}

using Selection = std::pair<std::string, std::shared_ptr<LangChainAgent>>;

Selection handle_switch_model(const ModelSwitchModels& models, const std::string& current_model) {
  std::cout << "Current model: " << current_model << "\nAvailable models:\n";
  for (std::size_t i = 0; i < models.ids.size(); ++i) std::cout << "  [" << i + 1 << "] " << models.ids[i] << "\n";
  std::string chosen;
  try {
    auto line = read_line("Select model number: ");
    if (!line) throw EOFError("EOF when reading a line");
    auto number = parse_selection_number(trimmed(*line));
    if (!number) throw common::ValueError("the selection " + common::py_repr_string(*line) + " is not a whole number");
    if (!number->in_range || number->value < 1 || number->value > static_cast<long long>(models.ids.size())) {
      std::cout << "Invalid selection. No switch performed.\n";
      return {current_model, make_agent(models, current_model)};
    }
    chosen = models.ids[static_cast<std::size_t>(number->value - 1)];
  } catch (const std::exception&) {
    std::cout << "Invalid input. No switch performed.\n";
    return {current_model, make_agent(models, current_model)};
  }
  std::cout << "Switched to model: " << chosen << "\n";
  return {chosen, make_agent(models, chosen)};
}

// The reply to one turn: the answer's text, or the text form of the whole
// result when the answer is not a non-empty text.
std::string reply_of(const AgentRunResult& result) {
  if (const auto* output = result.find("output")) {
    if (const auto* text = output->get_if<json::value>(); text && text->is_string() && !text->as_string().empty()) {
      return std::string(text->as_string());
    }
  }
  return result_text(result);
}

void chat_loop(const ModelSwitchModels& models) {
  std::cout << "Welcome to the Hello World Model Switch CLI!\n"
               "\xF0\x9F\x8E\xAF Demonstrating Enhanced Credential Auto-Detection:\n"
               "  \xE2\x80\xA2 AWS Bedrock with dictionary credentials\n"
               "  \xE2\x80\xA2 Google Gemini with API key\n"
               "  \xE2\x80\xA2 Google Gemini with service account file\n"
               "  \xE2\x80\xA2 Legacy lm_api_key support still works!\n\n";
  json::array ids(models.ids.begin(), models.ids.end());
  std::cout << "Available models: " << common::py_repr(ids) << "\n";
  std::string current_model = models.ids.front();
  auto agent = make_agent(models, current_model);
  std::cout << "Loaded model: " << current_model << "\n"
            << "Type your message, or type /switch to change model, or /exit to quit or /help to show available "
               "commands.\n";

  // The conversation, kept for the life of the program and sent whole.
  chat::Messages history{chat::make_system_message("You are a helpful assistant.")};
  while (true) {
    auto line = read_line("You: ");
    if (!line) throw EOFError("EOF when reading a line");
    const std::string text = trimmed(*line);
    const std::string command = lower_cased(text);
    if (command == "/help") {
      print_help();
      continue;
    }
    if (command == "/exit") {
      std::cout << "Goodbye!\n";
      return;
    }
    if (command == "/switch") {
      std::tie(current_model, agent) = handle_switch_model(models, current_model);
      continue;
    }
    if (text.empty()) continue;
    history.push_back(chat::make_human_message(json::string(text)));
    try {
      RunArgs args;
      args.messages = chat::Messages(history.begin(), history.end() - 1);
      auto result = agent->run(text, std::move(args));
      auto reply = chat::make_ai_message(json::value(json::string(reply_of(result))));
      history.push_back(reply);
      std::cout << "Agent (" << current_model << "): " << reply->text() << "\n";
    } catch (const std::exception& e) {
      std::cout << "Error: " << e.what() << "\n";
    }
  }
}

}  // namespace

int main() {
  return run_program([] {
    load_dotenv(find_dotenv(), false);
    const auto models = ModelSwitchModels::from_environment();
    chat_loop(models);
  });
}
