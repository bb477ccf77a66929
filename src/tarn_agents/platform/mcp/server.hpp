#pragma once
// A small MCP server: tools registered with a name, a description, the JSON
// Schema of their arguments and a function; served over stdio
// (serve_stdio.hpp) or HTTP (streamable_http_endpoint.hpp, sse_endpoint.hpp).
//
//   mcp::Server server("Weather_Forecast");
//   server.add_tool({"get_weather_forecast", "...", schema, forecast});
//
// A call's arguments are checked against the tool's schema first. A call that
// fails (bad arguments, a function that throws) is answered as a tool result
// with "isError" set, carrying the error's text; an unknown tool or a
// malformed request is a JSON-RPC error. The server keeps no state between
// messages beyond its tools; `handle` may run on several threads at once.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/schema_patterns.hpp"
#include "tarn_agents/platform/mcp/types.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::mcp {

struct ServerTool {
  using Function = std::function<aio::awaitable<CallToolResult>(boost::json::object arguments)>;

  ServerTool(std::string name, std::string description, boost::json::object input_schema, Function function)
      : name(std::move(name)),
        description(std::move(description)),
        input_schema(std::move(input_schema)),
        function(std::move(function)) {}

  std::string name;
  std::string description;
  boost::json::object input_schema;
  Function function;
};

class Server {
 public:
  explicit Server(std::string name, std::string version = "1.0.0", std::string instructions = {});

  // Call before serving. A second tool of the same name replaces the first.
  // A malformed input schema is refused (chat::check_tool_schema).
  void add_tool(ServerTool tool);
  const std::string& name() const noexcept { return info_.name; }

  // The answer to one message (a request, a notification, or a batch of
  // them); nothing when no answer is due.
  aio::awaitable<std::optional<boost::json::value>> handle(boost::json::value message) const;
  // The same for a text, with a JSON-RPC parse error for one that is not JSON.
  aio::awaitable<std::optional<boost::json::value>> handle_text(std::string text) const;

 private:
  aio::awaitable<std::optional<boost::json::value>> handle_one(boost::json::value message) const;
  boost::json::object initialize(const boost::json::object& params) const;
  boost::json::object list_tools() const;
  aio::awaitable<boost::json::value> call_tool(boost::json::object params) const;

  Implementation info_;
  std::string instructions_;
  std::vector<ServerTool> tools_;
  std::vector<chat::SchemaPatterns> tool_patterns_;  // each tool's, compiled when it is added; as tools_
};

}  // namespace tarn_agents::mcp
