#include "tarn_agents/platform/adk/model.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/tarn_inference/builder.hpp"

namespace tarn_agents::adk {

namespace json = boost::json;
namespace ti = tarn_inference;

namespace {

// Turns the history into the invoker's messages: texts keep their role,
// function calls go with the model, function responses with the user; a
// model content's reasoning goes first, with its first message.
std::vector<ti::Message> to_messages(const LlmRequest& request) {
  std::vector<ti::Message> messages;
  if (!request.system_instruction.empty()) messages.push_back(ti::Message::system(json::value(request.system_instruction)));
  for (const auto& content : request.contents) {
    if (!content.parts) continue;
    bool from_model = content.role == "model";
    const std::size_t first_of_content = messages.size();
    std::vector<ti::ToolCall> calls;
    std::vector<ti::ToolResult> results;
    std::vector<ti::ProviderData> reasoning;
    std::string text;
    for (const auto& part : *content.parts) {
      if (part.reasoning) {
        if (from_model) reasoning.push_back(*part.reasoning);
      } else if (part.function_call) {
        calls.push_back(ti::ToolCall{part.function_call->id, part.function_call->name, part.function_call->args,
                                     part.function_call->provider_data});
      } else if (part.function_response) {
        results.push_back(ti::ToolResult{part.function_response->id,
                                         json::value(common::json_text(part.function_response->response))});
      } else if (part.text && !part.text->empty()) {
        if (!text.empty()) text += "\n";
        text += *part.text;
      }
    }
    if (!reasoning.empty() && text.empty() && calls.empty()) messages.push_back(ti::Message::assistant(json::array()));
    if (!text.empty())
      messages.push_back(from_model ? ti::Message::assistant(json::value(text)) : ti::Message::user(json::value(text)));
    if (!calls.empty()) messages.push_back(ti::Message::assistant(std::move(calls)));
    if (!reasoning.empty()) messages[first_of_content].reasoning = std::move(reasoning);
    if (!results.empty()) messages.push_back(ti::Message::user(std::move(results)));
  }
  return messages;
}

class InvokerLlm : public BaseLlm {
 public:
  explicit InvokerLlm(ti::ModelId model_id) : model_id_(std::move(model_id)) {}

  aio::awaitable<LlmResponse> generate_content_async(LlmRequest request) override {
    ti::LMInvokerConfig config;
    json::object hyperparameters;
    if (request.config.temperature) hyperparameters["temperature"] = *request.config.temperature;
    config.values["default_hyperparameters"] = std::move(hyperparameters);
    config.values["output_analytics"] = true;
    auto invoker = ti::build_lm_invoker(model_id_, {}, config);
    std::vector<ti::ToolDefinition> definitions;
    for (auto& declaration : request.tools)
      definitions.push_back(ti::ToolDefinition{declaration.name, declaration.description, declaration.parameters});
    invoker->set_tools(std::move(definitions));
    auto messages = to_messages(request);
    auto result = co_await invoker->invoke(std::move(messages));

    std::vector<Part> parts;
    if (auto* text = std::get_if<std::string>(&result)) {
      parts.push_back(Part::from_text(*text));
    } else {
      auto& output = std::get<ti::LMOutput>(result);
      for (auto& block : output.reasoning) parts.push_back(Part::from_reasoning(std::move(block)));
      if (!output.response.empty()) parts.push_back(Part::from_text(output.response));
      for (auto& call : output.tool_calls) {
        // A function call carries no arguments error for the runner to
        // answer with: arguments the model broke end the run.
        if (call.arguments_error) throw common::ValueError(*call.arguments_error);
        std::string id = call.id.empty() ? "adk-" + common::uuid4() : call.id;
        parts.push_back(Part::from_function_call(FunctionCall{id, call.name, call.args, std::move(call.provider_data)}));
      }
    }
    co_return LlmResponse{Content("model", std::move(parts))};
  }

 private:
  ti::ModelId model_id_;
};

}  // namespace

ti::ModelId resolve_model_id(std::string_view model_name) {
  if (model_name.rfind("gemini-", 0) == 0) return ti::ModelId{ti::ModelProvider::GOOGLE, std::string(model_name), {}};
  if (model_name.find('/') != std::string_view::npos) {
    try {
      return ti::ModelId::from_string(model_name);
    } catch (const common::ValueError&) {
    }
  }
  throw common::ValueError("Model " + std::string(model_name) + " not found.");
}

std::shared_ptr<BaseLlm> make_llm(std::string_view model_name) {
  return std::make_shared<InvokerLlm>(resolve_model_id(model_name));
}

}  // namespace tarn_agents::adk
