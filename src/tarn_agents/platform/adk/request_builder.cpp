#include "tarn_agents/platform/adk/detail/request_builder.hpp"

#include "tarn_agents/platform/adk/function_tool.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents::adk {

namespace json = boost::json;

namespace {

aio::awaitable<json::value> transfer(json::object args, std::shared_ptr<ToolContext> context) {
  const auto* name = args.if_contains("agent_name");
  context->actions.transfer_to_agent = name && name->is_string() ? std::string(name->as_string()) : std::string();
  co_return json::value(nullptr);
}

ToolPtr transfer_tool() {
  auto func = std::make_shared<Function>();
  func->name = TRANSFER_TO_AGENT_FUNCTION;
  func->description = "Transfer the question to another agent.";
  func->parameters = json::object{
      {"type", "object"},
      {"properties", json::object{{"agent_name", json::object{{"type", "string"}, {"description", "the agent to transfer to"}}}}},
      {"required", json::array{"agent_name"}}};
  func->body = transfer;
  return std::make_shared<FunctionTool>(func);
}

std::string transfer_instruction(const std::vector<LlmAgentPtr>& targets) {
  std::string text =
      "\n\nYou can hand the conversation to another agent better suited to the question by calling the function " +
      std::string(TRANSFER_TO_AGENT_FUNCTION) + " with its name. The agents:";
  for (const auto& target : targets) {
    text += "\n- " + target->name();
    if (!target->description().empty()) text += ": " + target->description();
  }
  return text;
}

// Another agent's event as context for this one: its texts, calls and
// results told in words, as the user's turn.
std::optional<Content> as_context(const Event& event) {
  std::vector<Part> parts;
  for (const auto& part : *event.content->parts) {
    if (part.text && !part.text->empty()) {
      parts.push_back(Part::from_text("For context: [" + event.author + "] said: " + *part.text));
    } else if (part.function_call) {
      parts.push_back(Part::from_text("For context: [" + event.author + "] called tool `" + part.function_call->name +
                                      "` with parameters: " + common::json_text(part.function_call->args)));
    } else if (part.function_response) {
      parts.push_back(Part::from_text("For context: [" + event.author + "] `" + part.function_response->name +
                                      "` tool returned result: " +
                                      common::json_text(part.function_response->response)));
    }
  }
  if (parts.empty()) return std::nullopt;
  return Content("user", std::move(parts));
}

// Drops the credential requests: they are for the user, not the model.
std::optional<Content> without_credential_requests(const Content& content) {
  std::vector<Part> parts;
  for (const auto& part : *content.parts)
    if (!part.function_call || part.function_call->name != REQUEST_CREDENTIAL_FUNCTION_CALL_NAME) parts.push_back(part);
  if (parts.empty()) return std::nullopt;
  return Content(content.role, std::move(parts));
}

}  // namespace

Tools tools_of(const LlmAgent& agent) {
  Tools tools = agent.tools();
  if (!agent.transfer_targets().empty()) tools.push_back(transfer_tool());
  return tools;
}

LlmRequest build_request(const LlmAgent& agent, const std::vector<Event>& history) {
  LlmRequest request;
  request.model = agent.model();
  request.system_instruction = agent.instruction();
  auto targets = agent.transfer_targets();
  if (!targets.empty()) request.system_instruction += transfer_instruction(targets);
  request.config = agent.generate_content_config();
  for (const auto& tool : tools_of(agent)) request.tools.push_back(tool->declaration());
  for (const auto& event : history) {
    if (!event.content || !event.content->parts || event.content->parts->empty()) continue;
    std::optional<Content> content;
    if (event.author == "user" || event.author == agent.name())
      content = without_credential_requests(*event.content);
    else
      content = as_context(event);
    if (content) request.contents.push_back(std::move(*content));
  }
  return request;
}

}  // namespace tarn_agents::adk
