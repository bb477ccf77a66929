/*
 * Drives an MCP server over a transport: handshake, paged listings, tool calls, resource reads and
 * pings, each a JSON-RPC exchange. The public calls funnel through request(), which allots the id,
 * holds busy_ for the duration and races exchange() against the time limit. exchange() sends the
 * message, opens a new session if the transport reports the old one lost, then lets await_answer()
 * read messages until the matching id arrives, replying to the server's own requests meanwhile.
 * initialize() has to come first, since request() refuses to run until started_ is set. server_
 * stays empty until a handshake has completed, and exchange() relies on that.
 */
#include "tarn_agents/platform/mcp/client_session.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/chat/tool_schema_check.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/mcp/detail/deadline.hpp"
#include "tarn_agents/platform/mcp/protocol.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

const logkit::Logger& logger() { return logkit::get_logger("mcp.client.session"); }

// std::to_string writes six decimals, so trailing zeros go first and then a bare point: 1500 ms
// gives "1.500000" and then "1.5", 60000 ms gives "60.000000", "60." and then "60". The point
// stops the first trim from eating the zero of 60.
std::string seconds_text(std::chrono::milliseconds limit) {
  const double seconds = static_cast<double>(limit.count()) / 1000.0;
  std::string text = std::to_string(seconds);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Clears the busy mark on every way out of a request.
struct BusyMark {
  // Holds a reference to the flag, so the mark must not outlive the session that owns it.
  explicit BusyMark(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyMark() { flag_ = false; }
  bool& flag_;
};

// Without a cursor the params stay an empty object, which asks for the first page.
json::object cursor_params(const std::optional<std::string>& cursor) {
  json::object params;
  if (cursor) params["cursor"] = *cursor;
  return params;
}

// A missing, non-string or empty cursor counts as the end of the list, so the paging loops stop
// there instead of failing.
std::optional<std::string> next_cursor(const json::object& page) {
  const json::value* cursor = page.if_contains("nextCursor");
  if (!cursor || !cursor->is_string() || cursor->get_string().empty()) return std::nullopt;
  return std::string(cursor->get_string());
}

// The reference returned points into `result`, so the caller has to keep the answer in a local
// variable while it reads the page. The same holds for result_list.
const json::object& result_object(const json::value& result, const char* method) {
  if (const json::object* object = result.if_object()) return *object;
  throw McpError(std::string("the answer to '") + method + "' is not an object");
}

const json::array& result_list(const json::object& result, const char* key, const char* method) {
  const json::value* list = result.if_contains(key);
  if (!list || !list->is_array())
    throw McpError(std::string("the answer to '") + method + "' has no list '" + key + "'");
  return list->get_array();
}

// A listed entry as a warning names it: by its name when it has one.
std::string entry_label(const json::value& item) {
  const json::object* object = item.if_object();
  const json::value* name = object ? object->if_contains("name") : nullptr;
  if (name && name->is_string()) return "tool '" + excerpt(name->get_string()) + "'";
  return "the entry " + excerpt(common::json_text(item));
}

}  // namespace

ClientSession::ClientSession(std::unique_ptr<ClientTransport> transport, SessionOptions options)
    : transport_(std::move(transport)), options_(std::move(options)) {}

ClientSession::~ClientSession() = default;

aio::awaitable<InitializeResult> ClientSession::initialize() {
  if (!started_) {
    // Set before the await, so a repeated initialize() does not start the transport a second time,
    // even when the first start threw. request() below also needs it set.
    started_ = true;
    co_await transport_->start();
  }
  json::value answer = co_await request("initialize", initialize_params());
  co_return co_await conclude_handshake(std::move(answer));
}

json::object ClientSession::initialize_params() const {
  json::object params;
  params["protocolVersion"] = LATEST_PROTOCOL_VERSION;
  params["capabilities"] = json::object();
  params["clientInfo"] = options_.client_info.to_json();
  return params;
}

aio::awaitable<InitializeResult> ClientSession::conclude_handshake(json::value answer) {
  InitializeResult result = InitializeResult::from_json(answer);
  if (!is_supported_protocol_version(result.protocol_version)) {
    throw McpError(transport_->describe() + " speaks protocol revision '" + result.protocol_version +
                   "', which this client does not support");
  }
  // The transport learns the agreed revision before the notification goes out, so that it already
  // applies to that message.
  transport_->set_protocol_version(result.protocol_version);
  co_await transport_->send(make_notification("notifications/initialized"));
  // Stored last: while a first handshake is still under way server_ is empty, which tells
  // exchange() not to recover from a lost session.
  server_ = result;
  co_return result;
}

aio::awaitable<std::vector<Tool>> ClientSession::list_tools() {
  // CPU time the patterns of one server's tools may take to compile in all.
  constexpr std::chrono::seconds PATTERN_COMPILE_TIME{1};
  // Declared outside the paging loop, so all pages draw on one allowance; a server cannot gain
  // compile time by splitting its list.
  chat::PatternCompileAllowance compiling(PATTERN_COMPILE_TIME);
  std::vector<Tool> tools;
  std::optional<std::string> cursor;
  // A server that hands back the same cursor again would loop forever.
  std::vector<std::string> seen;
  do {
    json::value answer = co_await request("tools/list", cursor_params(cursor));
    const json::object& page = result_object(answer, "tools/list");
    for (const json::value& item : result_list(page, "tools", "tools/list")) {
      const auto left_out = [&](const std::string& fault) {
        logger().warning(server_label() + " published a tool that cannot be used, left out: " + entry_label(item) +
                         ": " + fault);
      };
      try {
        Tool tool = Tool::from_json(item);
        // The count before the check tells two causes of ValueError apart. If it has grown, the
        // allowance refused a pattern and the tool is dropped; if not, the schema has some other
        // fault and the tool is kept, with `patterns` left unassigned.
        const std::size_t refused = compiling.refusals();
        try {
          tool.patterns = chat::check_tool_schema(tool.name, tool.input_schema, &compiling);
        } catch (const common::ValueError& fault) {
          // Other faults of the schema are for whoever makes a tool of it to
          // judge (a client may pass any arguments on unchecked).
          if (compiling.refusals() > refused) {
            left_out(fault.what());
            continue;
          }
        }
        tools.push_back(std::move(tool));
      } catch (const McpError& fault) {
        left_out(fault.what());
      }
    }
    cursor = next_cursor(page);
    if (cursor) {
      // Compares with all cursors so far, not just the last one, so longer cycles are caught too:
      // after pages that returned A and B, a third returning A throws. The tools gathered until
      // then are lost with the exception.
      if (std::find(seen.begin(), seen.end(), *cursor) != seen.end())
        throw McpError(transport_->describe() + " repeated the page cursor '" + excerpt(*cursor) + "'");
      seen.push_back(*cursor);
    }
  } while (cursor);
  co_return tools;
}

aio::awaitable<CallToolResult> ClientSession::call_tool(std::string name, json::object arguments,
                                                        std::optional<std::chrono::milliseconds> timeout) {
  json::object params;
  params["name"] = std::move(name);
  params["arguments"] = std::move(arguments);
  json::value answer = co_await request("tools/call", std::move(params), timeout);
  co_return CallToolResult::from_json(answer);
}

aio::awaitable<std::vector<Resource>> ClientSession::list_resources() {
  std::vector<Resource> resources;
  std::optional<std::string> cursor;
  std::vector<std::string> seen;
  do {
    // Unlike list_tools(), nothing here catches a faulty entry: one that Resource::from_json
    // rejects fails the whole listing.
    json::value answer = co_await request("resources/list", cursor_params(cursor));
    const json::object& page = result_object(answer, "resources/list");
    for (const json::value& item : result_list(page, "resources", "resources/list"))
      resources.push_back(Resource::from_json(item));
    cursor = next_cursor(page);
    if (cursor) {
      if (std::find(seen.begin(), seen.end(), *cursor) != seen.end())
        throw McpError(transport_->describe() + " repeated the page cursor '" + excerpt(*cursor) + "'");
      seen.push_back(*cursor);
    }
  } while (cursor);
  co_return resources;
}

aio::awaitable<std::vector<ResourceContents>> ClientSession::read_resource(std::string uri) {
  json::object params;
  params["uri"] = std::move(uri);
  json::value answer = co_await request("resources/read", std::move(params));
  std::vector<ResourceContents> contents;
  for (const json::value& item : result_list(result_object(answer, "resources/read"), "contents", "resources/read"))
    contents.push_back(ResourceContents::from_json(item));
  co_return contents;
}

// The answer's content is ignored; returning without an exception is the success.
aio::awaitable<void> ClientSession::ping() { co_await request("ping", json::object()); }

aio::awaitable<json::value> ClientSession::request(std::string method, json::object params,
                                                   std::optional<std::chrono::milliseconds> timeout) {
  // Must come before BusyMark is built. Otherwise the refused call's mark would clear the flag on
  // its way out, while the first request is still running.
  if (busy_) throw common::RuntimeError("an MCP session serves one request at a time; open a session per caller");
  if (!started_) throw common::RuntimeError("the MCP session is not initialized");
  BusyMark busy(busy_);
  // Ids start at 1 and are never reused within the session object, so a late answer to an
  // abandoned request cannot match a newer one.
  const std::int64_t id = ++next_id_;
  const std::chrono::milliseconds limit = timeout.value_or(options_.request_timeout);
  // C++ forbids co_await inside a catch handler, so the exception is kept here and dealt with
  // after it, where the cancel notice can be sent.
  std::exception_ptr failure;
  std::optional<json::value> result;
  try {
    // The send is inside the limit too: a server that reads nothing fills
    // the pipe and would hold the write.
    result = co_await before_deadline(exchange(id, method, std::move(params)), limit);
  } catch (...) {
    failure = std::current_exception();
  }
  // Three outcomes are told apart from here on: a value is returned, a failure other than
  // cancellation is raised as it is, and neither value nor failure means the limit passed.
  if (result) co_return std::move(*result);
  if (failure && !aio::is_cancellation(failure)) std::rethrow_exception(failure);
  // Timed out or cancelled: the server may stop working on it.
  const bool cancelled = failure != nullptr;
  // The pending cancellation is cleared so that the notice below can still be awaited; the stored
  // exception is raised again afterwards.
  if (cancelled) co_await aio::clear_cancellation();
  try {
    co_await send_cancelled(id, cancelled ? "The request was cancelled" : "The request timed out");
  } catch (...) {
    // Failing to deliver the notice is not reported, since the caller should see the time-out or
    // cancellation that led to it. A cancellation arriving during the send still goes through.
    aio::rethrow_if_cancelled();
  }
  if (cancelled) std::rethrow_exception(failure);
  throw common::TimeoutError("MCP request '" + method + "' to " + transport_->describe() + " timed out after " +
                             seconds_text(limit) + " s");
}

aio::awaitable<json::value> ClientSession::exchange(std::int64_t id, std::string method, json::object params) {
  std::optional<json::object> refused;
  try {
    co_await transport_->send(make_request(id, method, std::move(params)));
  } catch (SessionNotFoundError& gone) {
    // Lost in the handshake itself: there is nothing to start again from.
    if (!server_) throw;
    // The refused message is taken back from the exception, because `params` was moved into the
    // send. It is resent after the handler, as co_await is not allowed inside it.
    refused = gone.take_message();
  }
  if (refused) co_await send_in_new_session(std::move(*refused));
  // The same id is right after a resend too, because the refused message goes out again unchanged.
  co_return co_await await_answer(id, std::move(method));
}

// The server dropped the session (a restart, an idle time-out): a client
// starts a new one, once, and sends the refused message again there.
aio::awaitable<void> ClientSession::send_in_new_session(json::object message) {
  logger().info(transport_->describe() + " dropped the session; starting a new one");
  std::optional<std::string> again;
  try {
    // The handshake gets its own id: if request 5 is refused, "initialize" goes out as 6 and the
    // message is then resent as 5. It uses the transport directly because request() would throw
    // while busy_ is set, and it runs within the original request's time limit.
    const std::int64_t id = ++next_id_;
    co_await transport_->send(make_request(id, "initialize", initialize_params()));
    json::value answer = co_await await_answer(id, "initialize");
    co_await conclude_handshake(std::move(answer));
    co_await transport_->send(std::move(message));
  } catch (const SessionNotFoundError& gone) {
    // Covers a loss in the new handshake as well as in the resend. Raising a different type
    // afterwards ends the recovery after one attempt.
    again = gone.what();
  }
  if (again) throw common::ConnectionError(*again + " (a new session, started after it dropped the one before)");
}

aio::awaitable<json::value> ClientSession::await_answer(std::int64_t id, std::string method) {
  while (true) {
    std::optional<json::value> message = co_await transport_->receive();
    if (!message) throw common::ConnectionError(transport_->describe() + " closed the connection");
    switch (classify(*message)) {
      case MessageKind::result:
      case MessageKind::error: {
        json::object& answer = message->get_object();
        const json::value& answer_id = answer.at("id");
        // Boost.JSON may hold an integer as signed or unsigned, so both kinds are compared. An id
        // sent back as a string, "5" for 5, does not match.
        const bool ours = (answer_id.is_int64() && answer_id.get_int64() == id) ||
                          (answer_id.is_uint64() && answer_id.get_uint64() == static_cast<std::uint64_t>(id));
        if (!ours) {
          logger().warning(transport_->describe() + " answered the unknown request id " +
                           common::json_text(answer_id) + "; the answer is dropped");
          // Goes on with the enclosing while loop. Such an answer can be a late one, to a request
          // that has already timed out.
          continue;
        }
        if (json::value* result = answer.if_contains("result")) co_return std::move(*result);
        const json::object& error = answer.at("error").get_object();
        const json::value* code = error.if_contains("code");
        const json::value* text = error.if_contains("message");
        const json::value* data = error.if_contains("data");
        // An absent or non-integer code becomes 0, absent text becomes "no message" and absent
        // data becomes null, so a sparse error object still yields an McpError.
        throw McpError("MCP error in '" + method + "' from " + transport_->describe() + ": " +
                           (text && text->is_string() ? std::string(text->get_string()) : "no message"),
                       code && code->is_int64() ? static_cast<int>(code->get_int64()) : 0,
                       data ? *data : json::value(nullptr));
      }
      case MessageKind::request:
        // Awaited before the next receive, so replying uses up part of the waiting request's time
        // limit.
        co_await answer_server_request(std::move(message->get_object()));
        continue;
      case MessageKind::notification:
        continue;
      case MessageKind::invalid:
        throw McpError(transport_->describe() + " sent a message that is not JSON-RPC: '" +
                       excerpt(common::json_text(*message)) + "'");
    }
  }
}

aio::awaitable<void> ClientSession::answer_server_request(json::object request) {
  // The id is echoed back as the server sent it, whatever its JSON type, so that the server can
  // match the reply.
  json::value id = request.at("id");
  const std::string method(request.at("method").get_string());
  json::object answer;
  if (method == "ping") {
    answer = make_result(std::move(id), json::object());
  } else {
    answer = make_error(std::move(id), METHOD_NOT_FOUND, "Method not found");
  }
  co_await transport_->send(std::move(answer));
}

aio::awaitable<void> ClientSession::send_cancelled(std::int64_t id, std::string reason) {
  json::object params;
  params["requestId"] = id;
  params["reason"] = std::move(reason);
  // Sent as a notification, so no answer is awaited. `requestId` must be the id the abandoned
  // request was sent with.
  co_await transport_->send(make_notification("notifications/cancelled", std::move(params)));
}

std::string ClientSession::server_label() const {
  if (options_.server_name.empty()) return transport_->describe();
  return "MCP server '" + options_.server_name + "'";
}

aio::awaitable<void> ClientSession::close() {
  // A session built with a null transport has nothing to end.
  if (!transport_) co_return;
  co_await transport_->close();
}

}  // namespace tarn_agents::mcp
