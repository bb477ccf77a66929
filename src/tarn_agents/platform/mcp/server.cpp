#include "tarn_agents/platform/mcp/server.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/chat/tool_input_validation.hpp"
#include "tarn_agents/platform/chat/tool_schema_check.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"

namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

// A JSON-RPC error answer raised inside the dispatch.
struct RpcFailure {
  int code;
  std::string message;
};

}  // namespace

Server::Server(std::string name, std::string version, std::string instructions)
    : info_{std::move(name), std::move(version)}, instructions_(std::move(instructions)) {}

void Server::add_tool(ServerTool tool) {
  chat::SchemaPatterns patterns = chat::check_tool_schema(tool.name, tool.input_schema);
  for (std::size_t i = 0; i < tools_.size(); ++i) {
    if (tools_[i].name == tool.name) {
      tools_[i] = std::move(tool);
      tool_patterns_[i] = std::move(patterns);
      return;
    }
  }
  tools_.push_back(std::move(tool));
  tool_patterns_.push_back(std::move(patterns));
}

aio::awaitable<std::optional<json::value>> Server::handle_text(std::string text) const {
  boost::system::error_code ec;
  json::value message = common::parse_json(text, ec);
  if (ec) co_return json::value(make_error(nullptr, PARSE_ERROR, "Parse error"));
  co_return co_await handle(std::move(message));
}

aio::awaitable<std::optional<json::value>> Server::handle(json::value message) const {
  json::array* batch = message.if_array();
  if (!batch) co_return co_await handle_one(std::move(message));
  if (batch->empty()) co_return json::value(make_error(nullptr, INVALID_REQUEST, "Invalid Request"));
  json::array answers;
  for (json::value& item : *batch) {
    std::optional<json::value> answer = co_await handle_one(std::move(item));
    if (answer) answers.push_back(std::move(*answer));
  }
  if (answers.empty()) co_return std::nullopt;
  co_return json::value(std::move(answers));
}

aio::awaitable<std::optional<json::value>> Server::handle_one(json::value message) const {
  const MessageKind kind = classify(message);
  if (kind == MessageKind::notification || kind == MessageKind::result || kind == MessageKind::error)
    co_return std::nullopt;
  if (kind == MessageKind::invalid) {
    json::value id = nullptr;
    if (const json::object* object = message.if_object())
      if (const json::value* given = object->if_contains("id"); given && (given->is_string() || given->is_number()))
        id = *given;
    co_return json::value(make_error(std::move(id), INVALID_REQUEST, "Invalid Request"));
  }
  json::object& request = message.get_object();
  json::value id = request.at("id");
  const std::string method(request.at("method").get_string());
  json::object params;
  if (const json::value* given = request.if_contains("params")) {
    if (!given->is_object()) co_return json::value(make_error(std::move(id), INVALID_PARAMS, "Invalid params"));
    params = given->get_object();
  }
  std::optional<RpcFailure> failure;
  json::value result;
  try {
    if (method == "initialize") {
      result = initialize(params);
    } else if (method == "ping") {
      result = json::object();
    } else if (method == "tools/list") {
      result = list_tools();
    } else if (method == "tools/call") {
      result = co_await call_tool(std::move(params));
    } else if (method == "resources/list") {
      result = json::object{{"resources", json::array()}};
    } else if (method == "resources/templates/list") {
      result = json::object{{"resourceTemplates", json::array()}};
    } else if (method == "prompts/list") {
      result = json::object{{"prompts", json::array()}};
    } else {
      failure = RpcFailure{METHOD_NOT_FOUND, "Method not found"};
    }
  } catch (const McpError& e) {
    failure = RpcFailure{e.code() != 0 ? e.code() : INTERNAL_ERROR, e.what()};
  } catch (...) {
    aio::rethrow_if_cancelled();
    failure = RpcFailure{INTERNAL_ERROR, common::exception_message(std::current_exception())};
  }
  if (failure) co_return json::value(make_error(std::move(id), failure->code, failure->message));
  co_return json::value(make_result(std::move(id), std::move(result)));
}

json::object Server::initialize(const json::object& params) const {
  // The client's revision when this server speaks it, else the latest.
  std::string version(LATEST_PROTOCOL_VERSION);
  if (const json::value* asked = params.if_contains("protocolVersion"); asked && asked->is_string())
    if (is_supported_protocol_version(asked->get_string())) version = std::string(asked->get_string());
  json::object capabilities;
  capabilities["tools"] = json::object{{"listChanged", false}};
  json::object result;
  result["protocolVersion"] = version;
  result["capabilities"] = std::move(capabilities);
  result["serverInfo"] = info_.to_json();
  if (!instructions_.empty()) result["instructions"] = instructions_;
  return result;
}

json::object Server::list_tools() const {
  json::array tools;
  for (const ServerTool& tool : tools_) {
    Tool published{tool.name, "", tool.description, tool.input_schema};
    tools.push_back(published.to_json());
  }
  return json::object{{"tools", std::move(tools)}};
}

aio::awaitable<json::value> Server::call_tool(json::object params) const {
  const json::value* name = params.if_contains("name");
  if (!name || !name->is_string()) throw McpError("Invalid params: the tool's name is missing", INVALID_PARAMS);
  const ServerTool* tool = nullptr;
  for (const ServerTool& candidate : tools_)
    if (candidate.name == name->get_string()) tool = &candidate;
  if (!tool) throw McpError("Unknown tool: " + std::string(name->get_string()), INVALID_PARAMS);
  json::object arguments;
  if (const json::value* given = params.if_contains("arguments"); given && !given->is_null()) {
    if (!given->is_object()) co_return json::value(CallToolResult::text("Error executing tool " + tool->name +
                                                                         ": the arguments are not a map", true)
                                                       .to_json());
    arguments = given->get_object();
  }
  std::exception_ptr failure;
  try {
    if (!tool->input_schema.empty()) arguments = chat::validate_tool_input(tool->input_schema, std::move(arguments));
    CallToolResult result = co_await tool->function(std::move(arguments));
    co_return json::value(result.to_json());
  } catch (...) {
    aio::rethrow_if_cancelled();
    failure = std::current_exception();
  }
  CallToolResult error =
      CallToolResult::text("Error executing tool " + tool->name + ": " + common::exception_message(failure), true);
  co_return json::value(error.to_json());
}

}  // namespace tarn_agents::mcp
