#include "tarn_agents/mcp/client/langchain/server_connection.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/mcp/sse_transport.hpp"
#include "tarn_agents/platform/mcp/stdio_transport.hpp"
#include "tarn_agents/platform/mcp/streamable_http_transport.hpp"

#include <cmath>

namespace json = boost::json;

namespace tarn_agents {
namespace {

// A message limit beyond this is no limit at all.
constexpr std::uint64_t MAX_MESSAGE_BYTES_SETTING = std::uint64_t(1) << 30;

[[noreturn]] void bad_setting(const std::string& server, const std::string& what) {
  throw common::ValueError("MCP server '" + server + "': " + what);
}

std::string text_setting(const json::object& settings, const char* key, const std::string& server) {
  const json::value* value = settings.if_contains(key);
  if (!value || value->is_null()) return {};
  if (!value->is_string()) bad_setting(server, std::string("'") + key + "' must be a text");
  return std::string(value->get_string());
}

std::map<std::string, std::string> text_map_setting(const json::object& settings, const char* key,
                                                    const std::string& server) {
  std::map<std::string, std::string> out;
  const json::value* value = settings.if_contains(key);
  if (!value || value->is_null()) return out;
  if (!value->is_object()) bad_setting(server, std::string("'") + key + "' must be a map of texts");
  for (const auto& [name, item] : value->get_object()) {
    if (!item.is_string()) bad_setting(server, std::string("'") + key + "." + std::string(name) + "' must be a text");
    out[std::string(name)] = std::string(item.get_string());
  }
  return out;
}

std::optional<std::chrono::milliseconds> seconds_setting(const json::object& settings, const char* key,
                                                         const std::string& server) {
  const json::value* value = settings.if_contains(key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_number()) bad_setting(server, std::string("'") + key + "' must be a number of seconds");
  const double seconds = value->to_number<double>();
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > 86400.0 * 365)
    bad_setting(server, std::string("'") + key + "' must be a positive number of seconds");
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

std::optional<std::size_t> bytes_setting(const json::object& settings, const char* key, const std::string& server) {
  const json::value* value = settings.if_contains(key);
  if (!value || value->is_null()) return std::nullopt;
  boost::system::error_code ec;
  const std::uint64_t bytes = value->is_number() ? value->to_number<std::uint64_t>(ec) : 0;
  if (!value->is_number() || ec || bytes == 0 || bytes > MAX_MESSAGE_BYTES_SETTING)
    bad_setting(server, std::string("'") + key + "' must be a whole number of bytes from 1 to " +
                            std::to_string(MAX_MESSAGE_BYTES_SETTING));
  return static_cast<std::size_t>(bytes);
}

McpServerConnection::Transport transport_of(const json::object& settings, const std::string& server) {
  std::string name = text_setting(settings, "transport", server);
  if (name.empty()) {
    if (settings.contains("command")) return McpServerConnection::Transport::stdio;
    const std::string url = text_setting(settings, "url", server);
    if (url.empty()) bad_setting(server, "a 'command' or a 'url' is needed");
    const std::string path = url.substr(0, url.find_first_of("?#"));
    const bool sse = path.size() >= 4 && path.compare(path.size() - 4, 4, "/sse") == 0;
    return sse ? McpServerConnection::Transport::sse : McpServerConnection::Transport::streamable_http;
  }
  if (name == "stdio") return McpServerConnection::Transport::stdio;
  if (name == "sse") return McpServerConnection::Transport::sse;
  if (name == "streamable-http" || name == "streamable_http" || name == "http")
    return McpServerConnection::Transport::streamable_http;
  bad_setting(server, "unsupported transport '" + name + "' (expected 'stdio', 'sse' or 'streamable-http')");
}

}  // namespace

McpServerConnection McpServerConnection::from_settings(std::string server_name, const json::value& value) {
  const json::object* settings = value.if_object();
  if (!settings) bad_setting(server_name, "its settings must be a map");
  McpServerConnection connection;
  connection.server_name_ = server_name;
  connection.session_.server_name = server_name;
  connection.transport_ = transport_of(*settings, server_name);
  if (auto timeout = seconds_setting(*settings, "timeout", server_name)) {
    connection.session_.request_timeout = *timeout;
    connection.http_.timeout = *timeout;
  }
  if (auto limit = bytes_setting(*settings, "max_message_bytes", server_name)) {
    connection.max_message_bytes_ = *limit;
    connection.http_.max_message_bytes = *limit;
  }
  if (connection.transport_ == Transport::stdio) {
    connection.process_.command = text_setting(*settings, "command", server_name);
    if (connection.process_.command.empty()) bad_setting(server_name, "the stdio transport needs a 'command'");
    if (const json::value* args = settings->if_contains("args"); args && !args->is_null()) {
      if (!args->is_array()) bad_setting(server_name, "'args' must be a list of texts");
      for (const json::value& arg : args->get_array()) {
        if (!arg.is_string()) bad_setting(server_name, "'args' must be a list of texts");
        connection.process_.args.emplace_back(arg.get_string());
      }
    }
    connection.process_.env = text_map_setting(*settings, "env", server_name);
    connection.process_.cwd = text_setting(*settings, "cwd", server_name);
    return connection;
  }
  connection.http_.url = text_setting(*settings, "url", server_name);
  if (connection.http_.url.empty()) bad_setting(server_name, "the HTTP transports need a 'url'");
  if (connection.http_.url.rfind("http://", 0) != 0 && connection.http_.url.rfind("https://", 0) != 0)
    bad_setting(server_name, "'url' must be an http or https address, not '" + connection.http_.url + "'");
  for (auto& [name, header] : text_map_setting(*settings, "headers", server_name))
    connection.http_.headers.set(name, header);
  const std::string api_key = text_setting(*settings, "api_key", server_name);
  common::register_secret(api_key);  // kept out of the connection's error texts
  if (!api_key.empty()) connection.http_.headers.set("Authorization", "Bearer " + api_key);
  if (auto quiet = seconds_setting(*settings, "sse_read_timeout", server_name)) connection.http_.sse_read_timeout = *quiet;
  return connection;
}

std::unique_ptr<mcp::ClientTransport> McpServerConnection::make_transport() const {
  switch (transport_) {
    case Transport::stdio:
      return std::make_unique<mcp::StdioTransport>(process_, max_message_bytes_);
    case Transport::sse:
      return std::make_unique<mcp::SseTransport>(http_);
    case Transport::streamable_http:
      break;
  }
  return std::make_unique<mcp::StreamableHttpTransport>(http_);
}

aio::awaitable<std::unique_ptr<mcp::ClientSession>> McpServerConnection::open_session() const {
  auto session = std::make_unique<mcp::ClientSession>(make_transport(), session_);
  std::exception_ptr failure;
  try {
    co_await session->initialize();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_await close_session(std::move(session), failure);
  co_return session;
}

aio::awaitable<void> close_session(std::unique_ptr<mcp::ClientSession> session, std::exception_ptr failure) {
  if (aio::is_cancellation(failure)) co_await aio::clear_cancellation();
  std::exception_ptr close_failure;
  try {
    co_await session->close();
  } catch (...) {
    close_failure = std::current_exception();
  }
  session.reset();
  if (failure) std::rethrow_exception(failure);
  aio::rethrow_if_cancelled(close_failure);
}

void warn_tool_left_out(const McpServerConnection& connection, const std::string& tool_name,
                        const std::string& fault) {
  logkit::get_logger("mcp.client").warning("MCP server '" + connection.server_name() + "' published the tool '" +
                                           mcp::excerpt(tool_name) + "', which cannot be used and is left out: " +
                                           fault);
}

namespace {

// `failure` again, its text led by the server's name in the settings so that
// an agent's error says which of its servers failed; of the same kind, as
// far as the library's kinds go. Anything else (a cancellation) passes as it
// is.
[[noreturn]] void rethrow_naming_server(const std::string& server, std::exception_ptr failure) {
  const std::string lead = "MCP server '" + server + "': ";
  try {
    std::rethrow_exception(failure);
  } catch (const mcp::McpError& e) {
    throw mcp::McpError(lead + e.what(), e.code(), e.data());
  } catch (const common::TimeoutError& e) {
    throw common::TimeoutError(lead + e.what());
  } catch (const common::ConnectionError& e) {
    throw common::ConnectionError(lead + e.what());
  } catch (const common::ValueError& e) {
    throw common::ValueError(lead + e.what());
  } catch (const common::RuntimeError& e) {
    throw common::RuntimeError(lead + e.what(), e.cause());
  }
}

// Runs `operation` on a new session and closes it before the outcome goes on.
template <class T, class Operation>
aio::awaitable<T> in_own_session(std::shared_ptr<const McpServerConnection> connection, Operation operation) {
  std::exception_ptr failure;
  std::optional<T> result;
  try {
    std::unique_ptr<mcp::ClientSession> session = co_await connection->open_session();
    try {
      result = co_await operation(*session);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await close_session(std::move(session), failure);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) rethrow_naming_server(connection->server_name(), failure);
  co_return std::move(*result);
}

struct ListTools {
  aio::awaitable<std::vector<mcp::Tool>> operator()(mcp::ClientSession& session) const { return session.list_tools(); }
};
struct ListResources {
  aio::awaitable<std::vector<mcp::Resource>> operator()(mcp::ClientSession& session) const {
    return session.list_resources();
  }
};
struct CallTool {
  std::string name;
  json::object args;
  aio::awaitable<mcp::CallToolResult> operator()(mcp::ClientSession& session) const { return session.call_tool(name, args); }
};
struct ReadResource {
  std::string uri;
  aio::awaitable<std::vector<mcp::ResourceContents>> operator()(mcp::ClientSession& session) const {
    return session.read_resource(uri);
  }
};

}  // namespace

aio::awaitable<std::vector<mcp::Tool>> list_tools_once(std::shared_ptr<const McpServerConnection> connection) {
  co_return co_await in_own_session<std::vector<mcp::Tool>>(std::move(connection), ListTools{});
}

aio::awaitable<std::vector<mcp::Resource>> list_resources_once(std::shared_ptr<const McpServerConnection> connection) {
  co_return co_await in_own_session<std::vector<mcp::Resource>>(std::move(connection), ListResources{});
}

aio::awaitable<mcp::CallToolResult> call_tool_once(std::shared_ptr<const McpServerConnection> connection,
                                                  std::string tool_name, json::object args) {
  CallTool operation{std::move(tool_name), std::move(args)};
  co_return co_await in_own_session<mcp::CallToolResult>(std::move(connection), std::move(operation));
}

aio::awaitable<std::vector<mcp::ResourceContents>> read_resource_once(
    std::shared_ptr<const McpServerConnection> connection, std::string uri) {
  ReadResource operation{std::move(uri)};
  co_return co_await in_own_session<std::vector<mcp::ResourceContents>>(std::move(connection), std::move(operation));
}

}  // namespace tarn_agents
