// A stdio MCP server for the client's tests. It speaks the protocol plainly
// (one JSON message per line) until the first "tools/call", which it answers
// the way its mode says:
//   ok               the tool "echo" answers "Echo: {message}"; its tools
//                    come in two pages
//   not-json         a line that is not JSON
//   wrong-id         an answer to another id
//   silent           no answer; what it receives meanwhile goes to stderr
//   exit             "fatal: giving up" on stderr, then exit status 3
//   huge             an answer of 10 MB on one line
//   server-requests  first asks the client "ping" and "sampling/createMessage"
//                    and answers the call with the client's two answers
//   stubborn         like silent, and ignores SIGTERM and the end of its input
//   old-version      like ok, but speaks only revision 2024-11-05
//   bad-version      like ok, but speaks only revision 1999-01-01
// Every mode writes "fake server ready" to stderr first.

#include <boost/json.hpp>

#include <csignal>
#include <iostream>
#include <string>
#include <thread>

namespace json = boost::json;

namespace {

std::string mode;

void send(const json::value& message) { std::cout << json::serialize(message) << "\n" << std::flush; }

json::object result(const json::value& id, json::value value) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}};
}

json::object text_result(std::string text) {
  return {{"content", json::array{json::object{{"type", "text"}, {"text", std::move(text)}}}}, {"isError", false}};
}

json::value read_message() {
  std::string line;
  if (!std::getline(std::cin, line)) std::exit(0);
  return json::parse(line);
}

void hang_forever() {
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void call_tool(const json::object& request) {
  const json::value& id = request.at("id");
  if (mode == "not-json") {
    std::cout << "this is not json\n" << std::flush;
  } else if (mode == "wrong-id") {
    send(result(id.as_int64() + 100, text_result("for someone else")));
  } else if (mode == "silent" || mode == "stubborn") {
    while (true) {
      std::string line;
      if (!std::getline(std::cin, line)) {
        if (mode == "stubborn") hang_forever();
        std::exit(0);
      }
      std::cerr << "received: " << line << std::endl;
    }
  } else if (mode == "exit") {
    std::cerr << "fatal: giving up" << std::endl;
    std::exit(3);
  } else if (mode == "huge") {
    send(result(id, text_result(std::string(10 * 1024 * 1024, 'x'))));
  } else if (mode == "server-requests") {
    send(json::object{{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"level", "info"}}}});
    send(json::object{{"jsonrpc", "2.0"}, {"id", "s1"}, {"method", "ping"}});
    send(json::object{{"jsonrpc", "2.0"}, {"id", "s2"}, {"method", "sampling/createMessage"}, {"params", json::object()}});
    json::value first = read_message();
    json::value second = read_message();
    send(result(id, text_result(json::serialize(first) + " " + json::serialize(second))));
  } else {
    const json::object& params = request.at("params").as_object();
    const json::value* message = params.at("arguments").as_object().if_contains("message");
    send(result(id, text_result("Echo: " + (message ? std::string(message->as_string()) : std::string()))));
  }
}

json::object tool(const char* name) {
  return {{"name", name},
          {"description", std::string("the ") + name + " tool"},
          {"inputSchema", {{"type", "object"}, {"properties", {{"message", {{"type", "string"}}}}}}}};
}

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "ok";
  if (mode == "stubborn") std::signal(SIGTERM, SIG_IGN);
  std::cerr << "fake server ready" << std::endl;
  while (true) {
    json::value message = read_message();
    const json::object& object = message.as_object();
    if (!object.contains("id") || !object.contains("method")) continue;
    const json::value& id = object.at("id");
    const std::string method(object.at("method").as_string());
    if (method == "initialize") {
      std::string version(object.at("params").at("protocolVersion").as_string());
      if (mode == "old-version") version = "2024-11-05";
      if (mode == "bad-version") version = "1999-01-01";
      send(result(id, {{"protocolVersion", version},
                       {"capabilities", {{"tools", json::object()}}},
                       {"serverInfo", {{"name", "fake"}, {"version", "0.1"}}}}));
    } else if (method == "tools/list") {
      const json::value* params = object.if_contains("params");
      const bool second_page = params && params->as_object().contains("cursor");
      json::object page{{"tools", json::array{tool(second_page ? "add" : "echo")}}};
      if (!second_page) page["nextCursor"] = "page-2";
      send(result(id, std::move(page)));
    } else if (method == "tools/call") {
      call_tool(object);
    } else if (method == "ping") {
      send(result(id, json::object()));
    } else {
      send(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Method not found"}}}});
    }
  }
}
