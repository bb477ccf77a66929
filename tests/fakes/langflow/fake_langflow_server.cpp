#include "fakes/langflow/fake_langflow_server.hpp"

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/time_text.hpp"

#include <boost/json/serialize.hpp>

#include <deque>
#include <mutex>
#include <sstream>
#include <variant>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace fake_langflow {

namespace json = boost::json;

struct ServerState {
  mutable std::mutex mutex;
  std::optional<std::string> api_key;
  ChatFlow flow;
  int health_status = 200;
  std::chrono::milliseconds event_delay{0};
  std::vector<RecordedRequest> requests;
  std::deque<ScriptedFailure> failures;
  std::deque<ScriptedStream> streams;
  int abandoned_streams = 0;
};

namespace {

constexpr std::string_view RUN_PREFIX = "/api/v1/run/";

net::ServerResponse detail(int status, const std::string& message) {
  return net::ServerResponse::json(json::object{{"detail", message}}, status);
}

std::optional<net::ServerResponse> scripted_failure(ServerState& state, const std::string& path) {
  for (auto it = state.failures.begin(); it != state.failures.end(); ++it) {
    if (path.rfind(it->path_prefix, 0) != 0) continue;
    auto response = net::ServerResponse::text(it->body, it->status, it->content_type);
    state.failures.erase(it);
    return response;
  }
  return std::nullopt;
}

bool wants_stream(const std::string& query) {
  std::istringstream parts(query);
  for (std::string part; std::getline(parts, part, '&');)
    if (part == "stream=true") return true;
  return false;
}

// One run of the flow: its input, session and answer.
struct Run {
  std::string flow_id;
  std::string session_id;
  std::string input;
  std::string answer;
  std::string timestamp;
};

json::object message_record(const Run& run, const char* sender, const char* sender_name, const std::string& text) {
  return json::object{{"timestamp", run.timestamp},
                      {"sender", sender},
                      {"sender_name", sender_name},
                      {"session_id", run.session_id},
                      {"text", text},
                      {"files", json::array{}},
                      {"error", false},
                      {"edit", false},
                      {"category", "message"},
                      {"content_blocks", json::array{}},
                      {"id", common::uuid4()},
                      {"flow_id", run.flow_id}};
}

json::object run_reply(const Run& run) {
  json::object message = message_record(run, "Machine", "AI", run.answer);
  json::object output{
      {"results", json::object{{"message", message}}},
      {"artifacts", json::object{{"message", run.answer}, {"sender", "Machine"}, {"sender_name", "AI"},
                                 {"files", json::array{}}, {"type", "object"}}},
      {"outputs", json::object{{"message", json::object{{"message", run.answer}, {"type", "text"}}}}},
      {"logs", json::object{{"message", json::array{}}}},
      {"messages", json::array{json::object{{"message", run.answer}, {"sender", "Machine"}, {"sender_name", "AI"},
                                            {"session_id", run.session_id}, {"component_id", "ChatOutput-fake"},
                                            {"files", json::array{}}, {"type", "text"}}}},
      {"timedelta", nullptr},
      {"duration", nullptr},
      {"component_display_name", "Chat Output"},
      {"component_id", "ChatOutput-fake"},
      {"used_frozen_result", false}};
  return json::object{{"session_id", run.session_id},
                      {"outputs", json::array{json::object{{"inputs", json::object{{"input_value", run.input}}},
                                                           {"outputs", json::array{std::move(output)}}}}}};
}

// The events of a streamed run, in the order the server sends them.
std::vector<std::string> run_events(const Run& run) {
  std::vector<std::string> lines;
  auto event = [&lines](const char* kind, json::object data) {
    lines.push_back(json::serialize(json::object{{"event", kind}, {"data", std::move(data)}}));
  };
  event("add_message", message_record(run, "User", "User", run.input));
  const std::string id = common::uuid4();
  std::istringstream words(run.answer);
  bool first = true;
  for (std::string word; words >> word; first = false)
    event("token", json::object{{"chunk", (first ? "" : " ") + word}, {"id", id}, {"timestamp", run.timestamp}});
  event("add_message", message_record(run, "Machine", "AI", run.answer));
  event("end", json::object{{"result", run_reply(run)}});
  return lines;
}

// The run a request asks for, or the answer refusing it.
std::variant<Run, net::ServerResponse> read_run(ServerState& state, const RecordedRequest& request) {
  const std::string flow_id = request.path.substr(RUN_PREFIX.size());
  if (flow_id.empty() || flow_id.find('/') != std::string::npos) return detail(404, "Flow not found");
  const auto* body = request.json.if_object();
  if (!body) return detail(422, "The body must be a JSON object.");
  const auto* input = body->if_contains("input_value");
  if (input && !input->is_string() && !input->is_null()) return detail(422, "input_value must be a string.");
  for (const char* key : {"input_type", "output_type"}) {
    const auto* kind = body->if_contains(key);
    if (kind && !(kind->is_string() && (kind->get_string() == "chat" || kind->get_string() == "text" ||
                                        kind->get_string() == "any" || kind->get_string() == "debug")))
      return detail(422, std::string(key) + " must be one of 'chat', 'text', 'any', 'debug'.");
  }
  Run run;
  run.flow_id = flow_id;
  run.input = input && input->is_string() ? std::string(input->get_string()) : std::string();
  const auto* session = body->if_contains("session_id");
  run.session_id = session && session->is_string() && !session->get_string().empty()
                       ? std::string(session->get_string())
                       : common::uuid4();
  run.timestamp = common::utc_now_iso();
  run.answer = state.flow.answer(run.flow_id, run.session_id, run.input);
  return run;
}

aio::awaitable<net::ServerResponse> stream_lines(std::shared_ptr<ServerState> state, net::Exchange& exchange,
                                                 std::vector<std::string> lines, bool cut) {
  net::Headers headers{{"Content-Type", "application/x-ndjson"}};
  co_await exchange.start_stream(200, headers);
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(state->mutex);
    delay = state->event_delay;
  }
  bool first = true;
  try {
    for (const auto& line : lines) {
      if (!first && delay.count() > 0) co_await aio::sleep(delay);
      first = false;
      co_await exchange.write(line + "\n");
    }
  } catch (...) {
    if (exchange.client_gone()) {
      std::lock_guard lock(state->mutex);
      ++state->abandoned_streams;
    }
    throw;
  }
  if (cut) throw common::ConnectionError("stream cut on purpose");
  co_return net::ServerResponse{};
}

aio::awaitable<net::ServerResponse> serve(std::shared_ptr<ServerState> state, net::Exchange& exchange) {
  const auto& incoming = exchange.request();
  RecordedRequest request{incoming.method, incoming.path, incoming.query, incoming.headers, incoming.body, nullptr};
  boost::system::error_code ec;
  json::value body = common::parse_json(incoming.body, ec);
  if (!ec) request.json = std::move(body);

  std::optional<ScriptedStream> scripted;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(state->mutex);
    state->requests.push_back(request);
    if (auto failure = scripted_failure(*state, request.path)) co_return *failure;
    if (request.path == "/health") {
      if (request.method != "GET") co_return detail(405, "Method Not Allowed");
      if (state->health_status == 204) co_return net::ServerResponse{204, {}, ""};
      co_return net::ServerResponse::json(json::object{{"status", "ok"}}, state->health_status);
    }
    if (request.path.rfind(RUN_PREFIX, 0) != 0) co_return detail(404, "Not Found");
    if (request.method != "POST") co_return detail(405, "Method Not Allowed");
    const auto key = request.headers.get("x-api-key");
    if (!key || key->empty()) co_return detail(403, "An API key must be passed as query or header");
    if (state->api_key && *key != *state->api_key) co_return detail(403, "Invalid or missing API key");
    auto run = read_run(*state, request);
    if (auto* refusal = std::get_if<net::ServerResponse>(&run)) co_return *refusal;
    const Run& ran = std::get<Run>(run);
    if (!wants_stream(request.query)) co_return net::ServerResponse::json(run_reply(ran));
    if (!state->streams.empty()) {
      scripted = std::move(state->streams.front());
      state->streams.pop_front();
    } else {
      // Events are separated by a blank line, as Langflow sends them.
      for (auto& line : run_events(ran)) lines.push_back(std::move(line) + "\n");
    }
  }
  if (scripted) co_return co_await stream_lines(state, exchange, std::move(scripted->lines), scripted->cut);
  co_return co_await stream_lines(state, exchange, std::move(lines), false);
}

}  // namespace

FakeLangflowServer::FakeLangflowServer(std::optional<std::string> api_key, std::string host, int port)
    : state_(std::make_shared<ServerState>()),
      server_(net::ServerOptions{.host = host, .port = port, .threads = 2}),
      host_(host) {
  state_->api_key = std::move(api_key);
  server_.route("*", "*", [state = state_](net::Exchange& exchange) { return serve(state, exchange); });
}

FakeLangflowServer::~FakeLangflowServer() { server_.stop(std::chrono::milliseconds(200)); }

int FakeLangflowServer::start() { return server_.start(); }

void FakeLangflowServer::stop() { server_.stop(std::chrono::milliseconds(200)); }

void FakeLangflowServer::wait() { server_.wait(); }

int FakeLangflowServer::port() const { return server_.port(); }

std::string FakeLangflowServer::base_url() const { return "http://" + host_ + ":" + std::to_string(port()); }

void FakeLangflowServer::set_health_status(int status) {
  std::lock_guard lock(state_->mutex);
  state_->health_status = status;
}

void FakeLangflowServer::set_event_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->event_delay = delay;
}

void FakeLangflowServer::fail_next(ScriptedFailure failure) {
  std::lock_guard lock(state_->mutex);
  state_->failures.push_back(std::move(failure));
}

void FakeLangflowServer::stream_next(ScriptedStream stream) {
  std::lock_guard lock(state_->mutex);
  state_->streams.push_back(std::move(stream));
}

std::vector<RecordedRequest> FakeLangflowServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> FakeLangflowServer::requests_to(const std::string& path_prefix) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : requests())
    if (request.path.rfind(path_prefix, 0) == 0) matching.push_back(std::move(request));
  return matching;
}

std::vector<ChatTurn> FakeLangflowServer::history(const std::string& flow_id, const std::string& session_id) const {
  return state_->flow.history(flow_id, session_id);
}

int FakeLangflowServer::abandoned_streams() const {
  std::lock_guard lock(state_->mutex);
  return state_->abandoned_streams;
}

}  // namespace fake_langflow
