// hello_world_sentry
//
// A simple web application to test Sentry with OpenTelemetry: four GET
// routes ("/", "/langgraph-hello-world", "/test-telemetry", "/raise-error")
// and their documentation at "/docs", with the telemetry set-up applied. Run
// as a program it serves on 127.0.0.1:8585 in a background thread, waits two
// seconds, fetches every route once with `curl -i`, logs each answer and
// ends.
//
// Set before running: SENTRY_DSN, SENTRY_ENVIRONMENT, SENTRY_PROJECT,
// VERSION_NUMBER, BUILD_NUMBER, USE_OPENTELEMETRY.

#include "examples/common/program.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/sentry/sentry.hpp"
#include "tarn_agents/utils/logger_manager.hpp"

#include "tarn_agents/platform/chat/chat_openai.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

extern char** environ;

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;
namespace json = boost::json;

namespace {

using namespace tarn_agents;

logkit::Logger& logger() {
  static logkit::Logger& log = LoggerManager().get_logger("tarn_agents.examples.hello_world_sentry");
  return log;
}

const std::string BASE_URL = "http://127.0.0.1:8585";
constexpr int PORT = 8585;

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

bool lower_equals_true(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text == "true";
}

const std::string SENTRY_ENVIRONMENT = env_or("SENTRY_ENVIRONMENT", "development");
const bool USE_OPENTELEMETRY = lower_equals_true(env_or("USE_OPENTELEMETRY", "true"));

const char* const TITLE = "Ordo SDK - Sentry with Open Telemetry";
const char* const DESCRIPTION = "This is a simple FastAPI app to test Sentry with Open Telemetry.";
const char* const VERSION = "0.0.1";

// ---- the LangGraph example, writing to the stream it is given ----

// Builds its agent on every call; writes whole lines to `out` only, so a
// request's capture holds that request's lines and nothing else. The run
// starts from `context`, the caller's context variables (a request's).
aio::awaitable<void> langgraph_example(std::ostream& out, std::shared_ptr<aio::Context> context = nullptr) {
  LangGraphReactAgentOptions options;
  options.model = chat::ChatOpenAI::create({.model = "gpt-4.1", .temperature = 0.0});
  options.tools = ToolList{examples::langchain_arithmetic_tools::add_numbers()};
  auto agent = std::make_shared<LangGraphAgent>(
      "LangGraphArithmeticAgent",
      "You are a helpful assistant that can add two numbers using the add_numbers tool.", std::move(options));
  const std::string query = "What is the sum of 23 and 47? And then add 10 to that, then add 5 more.";
  out << "--- Agent: LangGraphArithmeticAgent ---\n";
  out << "Query: " << query << "\n";
  out << "\nRunning arun...\n";
  RunArgs args;
  args.configurable = std::make_shared<json::value>(json::object{{"thread_id", "lgraph_arith_example_arun"}});
  args.context = std::move(context);
  auto result = co_await agent->arun(query, std::move(args));
  const auto* output = result.find("output");
  out << "[arun] Final Response: " << (output ? common::py_str(output->as<json::value>()) : std::string("None"))
      << "\n";
  out << "--- End of LangGraph Example ---\n";
}

// ---- routes ----

struct RouteDoc {
  const char* path;
  const char* tag;
  const char* handler;
};
const RouteDoc ROUTES[] = {{"/", "Root", "index"},
                           {"/langgraph-hello-world", "LangGraph", "langgraph_hello_world"},
                           {"/test-telemetry", "Root", "test_telemetry"},
                           {"/raise-error", "Root", "raise_error"}};

aio::awaitable<net::ServerResponse> index_handler(net::Exchange&) {
  json::object body;
  body["message"] = USE_OPENTELEMETRY ? "Application running with Sentry + OpenTelemetry."
                                      : "Application running with Sentry only (no OpenTelemetry).";
  body["telemetry_mode"] = USE_OPENTELEMETRY ? "Sentry with OpenTelemetry" : "Sentry only";
  body["environment"] = SENTRY_ENVIRONMENT;
  co_return net::ServerResponse::json(body);
}

aio::awaitable<net::ServerResponse> langgraph_hello_world(net::Exchange& exchange) {
  std::ostringstream captured;
  co_await langgraph_example(captured, exchange.context());
  co_return net::ServerResponse::json(json::object{{"output", captured.str()}});
}

aio::awaitable<net::ServerResponse> test_telemetry(net::Exchange&) {
  co_return net::ServerResponse::json(json::object{{"message", "Telemetry test endpoint called."},
                                                   {"using_opentelemetry", USE_OPENTELEMETRY},
                                                   {"check", "Check your Sentry dashboard for traces."}});
}

aio::awaitable<net::ServerResponse> raise_error(net::Exchange&) {
  throw common::RuntimeError("This is a test error for Sentry!");
  co_return net::ServerResponse{};
}

// The application's description for API tools (OpenAPI 3.1).
json::object openapi() {
  json::object paths;
  for (const auto& route : ROUTES) {
    std::string summary = route.handler;
    std::replace(summary.begin(), summary.end(), '_', ' ');
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    json::object operation{{"tags", json::array{route.tag}},
                           {"summary", summary},
                           {"operationId", std::string(route.handler) + "_get"},
                           {"responses", json::object{{"200", json::object{{"description", "Successful Response"}}}}}};
    paths[route.path] = json::object{{"get", std::move(operation)}};
  }
  return {{"openapi", "3.1.0"},
          {"info", json::object{{"title", TITLE}, {"description", DESCRIPTION}, {"version", VERSION}}},
          {"paths", std::move(paths)}};
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The documentation page: the operations grouped by tag, read from openapi().
aio::awaitable<net::ServerResponse> docs(net::Exchange&) {
  std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + html_escape(TITLE) +
                     "</title></head>\n<body>\n<h1>" + html_escape(TITLE) + " <small>" + VERSION +
                     "</small></h1>\n<p>" + html_escape(DESCRIPTION) +
                     "</p>\n<p><a href=\"/openapi.json\">OpenAPI description</a></p>\n";
  for (const char* tag : {"Root", "LangGraph"}) {
    html += "<h2>" + std::string(tag) + "</h2>\n<ul>\n";
    for (const auto& route : ROUTES)
      if (std::string_view(route.tag) == tag)
        html += "<li><code>GET " + std::string(route.path) + "</code> " + route.handler + "</li>\n";
    html += "</ul>\n";
  }
  html += "</body></html>\n";
  co_return net::ServerResponse::text(std::move(html), 200, "text/html; charset=utf-8");
}

aio::awaitable<net::ServerResponse> openapi_json(net::Exchange&) { co_return net::ServerResponse::json(openapi()); }

std::string content_type_of(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Files of the "static" folder; nothing outside it.
aio::awaitable<net::ServerResponse> static_file(std::filesystem::path root, net::Exchange& exchange) {
  const std::string relative = exchange.request().path.substr(std::strlen("/static/"));
  std::filesystem::path file = (root / relative).lexically_normal();
  const auto [end, ignored] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  std::error_code ec;
  if (relative.empty() || end != root.end() || !std::filesystem::is_regular_file(file, ec))
    co_return net::ServerResponse::json(json::object{{"detail", "Not Found"}}, 404);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  co_return net::ServerResponse::text(body.str(), 200, content_type_of(file));
}

// Creates and configures the application.
net::WebApplication create_app() {
  net::WebApplication app;
  std::error_code ec;
  if (std::filesystem::is_directory("static", ec)) {
    auto root = std::filesystem::absolute("static").lexically_normal();
    app.routes.push_back({"GET", "/static/*", [root](net::Exchange& exchange) { return static_file(root, exchange); }});
  }
  setup_telemetry(app);
  app.routes.push_back({"GET", "/", index_handler});
  app.routes.push_back({"GET", "/langgraph-hello-world", langgraph_hello_world});
  app.routes.push_back({"GET", "/test-telemetry", test_telemetry});
  app.routes.push_back({"GET", "/raise-error", raise_error});
  app.routes.push_back({"GET", "/docs", docs});
  app.routes.push_back({"GET", "/openapi.json", openapi_json});
  return app;
}

// Runs the server: builds the application in this thread and serves it until
// `server` is stopped. `settled` is fulfilled once it serves or failed to start.
void run_server(net::Server& server, std::promise<void>& settled) {
  try {
    create_app().mount(server);
    server.start();
  } catch (const std::exception& e) {
    logger().error(std::string("The server did not start: ") + e.what());
    settled.set_value();
    return;
  }
  logger().info("Serving on " + BASE_URL);
  settled.set_value();
  server.wait();
}

// The standard output of a command, or an error when it cannot be started.
std::string run_capturing(std::vector<std::string> argv_text) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw common::RuntimeError(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw common::RuntimeError("[Errno " + std::to_string(rc) + "] " + std::strerror(rc) + ": '" + argv_text[0] + "'");
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);  // the exit status is not used
  return text;
}

// Fetches every route of the running server and logs the answers.
void fetch_endpoints() {
  for (const char* endpoint : {"/", "/langgraph-hello-world", "/test-telemetry", "/raise-error"}) {
    try {
      logger().info(run_capturing({"curl", "-i", BASE_URL + endpoint}));
    } catch (const std::exception& e) {
      logger().error(std::string("Error fetching ") + endpoint + ": " + e.what());
    }
  }
}

}  // namespace

int main() {
  return examples::run_program([] {
    net::Server server({.host = "127.0.0.1", .port = PORT, .threads = 1});
    std::promise<void> settled;
    std::thread serving(run_server, std::ref(server), std::ref(settled));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    fetch_endpoints();
    // The program ends here; the server ends with it.
    settled.get_future().wait();
    server.stop(std::chrono::milliseconds(500));
    serving.join();
  });
}
