#include "examples/programs/graph_program.hpp"

namespace tarn_agents::examples {

std::shared_ptr<chat::ChatOpenAI> gpt_4_1_chat_model() {
  chat::ChatOpenAIOptions options;
  options.model = "gpt-4.1";
  options.temperature = 0.0;
  return chat::ChatOpenAI::create(std::move(options));
}

std::string output_or_none(const AgentRunResult& result) {
  const auto* output = result.find("output");
  return output ? common::py_str(output->as<boost::json::value>()) : std::string("None");
}

std::string output_of(const AgentRunResult& result) {
  return common::py_str(result.at("output").as<boost::json::value>());
}

RunArgs thread_args(const std::string& thread_id) {
  RunArgs args;
  args.configurable = std::make_shared<boost::json::value>(boost::json::object{{"thread_id", thread_id}});
  return args;
}

void load_env_file(bool override) { load_dotenv(find_dotenv(), override); }

void print_piece(const std::string& text) { std::cout << text << std::flush; }

aio::awaitable<std::string> print_text_items(aio::AsyncGenerator<AgentStreamChunk> stream) {
  std::string printed;
  while (auto item = co_await stream.next()) {
    if (const auto* text = std::get_if<std::string>(&*item)) {
      print_piece(*text);
      printed += *text;
    }
  }
  co_return printed;
}

}  // namespace tarn_agents::examples
