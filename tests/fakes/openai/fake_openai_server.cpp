#include "fakes/openai/fake_openai_server.hpp"

#include "common/errors.hpp"

#include <boost/json/serialize.hpp>

#include <array>
#include <chrono>

namespace fake_openai {

namespace json = boost::json;

struct ScriptState {
  mutable std::mutex mutex;
  Script script;
  std::vector<bool> used;
  std::vector<RecordedRequest> requests;
  int next_call_id = 1;
  int next_completion_id = 1;
};

namespace {

net::ServerResponse error_response(int status, const std::string& message, const std::string& type,
                                   const std::string& code, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  json::object error{{"message", message}, {"type", type.empty() ? json::value(nullptr) : json::value(type)},
                     {"param", nullptr}, {"code", code.empty() ? json::value(nullptr) : json::value(code)}};
  auto response = net::ServerResponse::json(json::object{{"error", std::move(error)}}, status);
  for (const auto& [name, value] : headers) response.headers.set(name, value);
  return response;
}

std::string message_text(const json::value& content) {
  if (content.is_string()) return std::string(content.as_string());
  std::string out;
  if (content.is_array()) {
    for (const auto& part : content.as_array()) {
      if (part.is_object()) {
        if (const auto* t = part.as_object().if_contains("text"); t && t->is_string()) out += t->as_string();
      }
    }
  }
  return out;
}

bool matches(const Step& step, const json::array& messages) {
  if (!step.when_last_role && !step.when_contains) return true;
  if (messages.empty() || !messages.back().is_object()) return false;
  const auto& last = messages.back().as_object();
  if (step.when_last_role) {
    const auto* role = last.if_contains("role");
    if (!role || !role->is_string() || role->as_string() != *step.when_last_role) return false;
  }
  if (step.when_contains) {
    const auto* content = last.if_contains("content");
    if (!content || message_text(*content).find(*step.when_contains) == std::string::npos) return false;
  }
  return true;
}

std::vector<std::string> split_text(const Step& step, const std::string& text) {
  if (step.chunks) return *step.chunks;
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    current += c;
    if (c == ' ') {
      pieces.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

// The answer of a step, in its non-streamed shape pieces.
struct Answer {
  std::optional<std::string> content;
  json::array tool_calls;  // wire form
  std::string finish_reason;
};

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Answers one request from the script.
aio::awaitable<net::ServerResponse> serve(std::shared_ptr<ScriptState> state, net::Exchange& exchange) {
  const auto& request = exchange.request();
  RecordedRequest record{request.method, request.path, request.query, request.headers, nullptr};
  try {
    record.body = request.json();
  } catch (const common::ValueError&) {
  }
  const std::string suffix = "/chat/completions";
  bool is_completions =
      request.path.size() >= suffix.size() && request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0;

  std::optional<Step> step;
  std::string completion_id;
  std::vector<std::string> call_ids;
  {
    std::lock_guard lock(state->mutex);
    state->requests.push_back(record);
    if (!is_completions) {
      co_return error_response(404, "Unknown request URL: " + request.method + " " + request.path, "invalid_request_error",
                               "unknown_url");
    }
    if (request.method != "POST") {
      co_return error_response(405, "Method not allowed", "invalid_request_error", "");
    }
    if (state->script.api_key) {
      auto auth = request.header("authorization").value_or("");
      auto api_key = request.header("api-key");
      bool ok = auth == "Bearer " + *state->script.api_key || (api_key && *api_key == *state->script.api_key);
      if (!ok) {
        std::string given = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : api_key.value_or("");
        if (given.empty()) {
          co_return error_response(401,
                                   "You didn't provide an API key. You need to provide your API key in an "
                                   "Authorization header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).",
                                   "invalid_request_error", "");
        }
        co_return error_response(401, "Incorrect API key provided: " + given + ".", "invalid_request_error",
                                 "invalid_api_key");
      }
    }
    if (!record.body.is_object() || !record.body.as_object().contains("messages") ||
        !record.body.as_object().at("messages").is_array() || !record.body.as_object().contains("model") ||
        !record.body.as_object().at("model").is_string()) {
      co_return error_response(400, "The request needs a string 'model' and a list 'messages'.",
                               "invalid_request_error", "");
    }
    const auto& messages = record.body.as_object().at("messages").as_array();
    auto& steps = state->script.steps;
    auto pick = [&]() -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!state->used[i] && matches(steps[i], messages)) return i;
      }
      return std::nullopt;
    };
    auto index = pick();
    if (!index && state->script.loop) {
      state->used.assign(steps.size(), false);
      index = pick();
    }
    if (!index) {
      co_return error_response(400, "The fake server's script has no answer for this request.",
                               "invalid_request_error", "script_exhausted");
    }
    state->used[*index] = true;
    step = steps[*index];
    completion_id = "chatcmpl-fake-" + std::to_string(state->next_completion_id++);
    for (const auto& call : step->tool_calls) {
      call_ids.push_back(call.id.empty() ? "call_" + std::to_string(state->next_call_id++) : call.id);
    }
  }

  if (step->delay_ms > 0) co_await aio::sleep(std::chrono::milliseconds(step->delay_ms));
  if (step->error) {
    co_return error_response(step->error->status, step->error->message, step->error->type, step->error->code,
                             step->headers);
  }
  const auto& body = record.body.as_object();
  std::string model(body.at("model").as_string());
  Answer answer;
  if (step->reply) {
    answer.content = *step->reply;
    answer.finish_reason = "stop";
  } else {
    answer.content = step->content;
    answer.finish_reason = "tool_calls";
    for (std::size_t i = 0; i < step->tool_calls.size(); ++i) {
      const auto& call = step->tool_calls[i];
      answer.tool_calls.push_back(json::object{
          {"id", call_ids[i]},
          {"type", "function"},
          {"function", json::object{{"name", call.name}, {"arguments", json::serialize(call.arguments)}}}});
    }
  }
  auto created = now_seconds();
  const auto* stream = body.if_contains("stream");
  if (!stream || !stream->is_bool() || !stream->as_bool()) {
    json::object message{{"role", "assistant"},
                         {"content", answer.content ? json::value(*answer.content) : json::value(nullptr)},
                         {"refusal", nullptr}};
    if (!answer.tool_calls.empty()) message["tool_calls"] = answer.tool_calls;
    json::object out{{"id", completion_id},
                     {"object", "chat.completion"},
                     {"created", created},
                     {"model", model},
                     {"choices", json::array{json::object{{"index", 0},
                                                          {"message", std::move(message)},
                                                          {"logprobs", nullptr},
                                                          {"finish_reason", answer.finish_reason}}}}};
    if (step->usage) out["usage"] = *step->usage;
    auto response = net::ServerResponse::json(out);
    for (const auto& [name, value] : step->headers) response.headers.set(name, value);
    co_return response;
  }

  // Streamed answer.
  auto chunk = [&](json::object delta, json::value finish_reason) {
    return json::serialize(json::object{
        {"id", completion_id},
        {"object", "chat.completion.chunk"},
        {"created", created},
        {"model", model},
        {"choices", json::array{json::object{
                        {"index", 0}, {"delta", std::move(delta)}, {"logprobs", nullptr}, {"finish_reason", finish_reason}}}}});
  };
  net::Headers headers;
  for (const auto& [name, value] : step->headers) headers.set(name, value);
  co_await exchange.start_sse(headers);
  // (Each event is built before it is awaited: g++ 12 cannot keep string
  // literals of an expression that also holds co_await.)
  std::string event = chunk(json::object{{"role", "assistant"}, {"content", ""}}, nullptr);
  co_await exchange.send_data(event);
  if (answer.content) {
    for (const auto& piece : split_text(*step, *answer.content)) {
      event = chunk(json::object{{"content", piece}}, nullptr);
      co_await exchange.send_data(event);
    }
  }
  for (std::size_t i = 0; i < answer.tool_calls.size(); ++i) {
    const auto& call = answer.tool_calls[i].as_object();
    const auto& fn = call.at("function").as_object();
    std::string arguments(fn.at("arguments").as_string());
    event = chunk(
        json::object{{"tool_calls", json::array{json::object{
                                        {"index", i},
                                        {"id", call.at("id")},
                                        {"type", "function"},
                                        {"function", json::object{{"name", fn.at("name")}, {"arguments", ""}}}}}}},
        nullptr);
    co_await exchange.send_data(event);
    // Arguments arrive in two fragments, as real endpoints split them.
    auto half = arguments.size() / 2;
    for (auto part : {arguments.substr(0, half), arguments.substr(half)}) {
      if (part.empty()) continue;
      event = chunk(json::object{{"tool_calls", json::array{json::object{
                                                      {"index", i}, {"function", json::object{{"arguments", part}}}}}}},
                    nullptr);
      co_await exchange.send_data(event);
    }
  }
  event = chunk(json::object{}, json::value(answer.finish_reason));
  co_await exchange.send_data(event);
  bool include_usage = false;
  if (const auto* options = body.if_contains("stream_options"); options && options->is_object()) {
    if (const auto* u = options->as_object().if_contains("include_usage"); u && u->is_bool()) include_usage = u->as_bool();
  }
  if (include_usage && step->usage) {
    event = json::serialize(json::object{{"id", completion_id},
                                         {"object", "chat.completion.chunk"},
                                         {"created", created},
                                         {"model", model},
                                         {"choices", json::array{}},
                                         {"usage", *step->usage}});
    co_await exchange.send_data(event);
  }
  event = "[DONE]";
  co_await exchange.send_data(event);
  co_return net::ServerResponse{};
}

}  // namespace

FakeOpenAIServer::FakeOpenAIServer(Script script, std::string host, int port)
    : state_(std::make_shared<ScriptState>()), server_(net::ServerOptions{.host = host, .port = port, .threads = 2}), host_(host) {
  state_->used.assign(script.steps.size(), false);
  state_->script = std::move(script);
  server_.route("*", "*", [state = state_](net::Exchange& exchange) { return serve(state, exchange); });
}

FakeOpenAIServer::~FakeOpenAIServer() { server_.stop(std::chrono::milliseconds(200)); }

int FakeOpenAIServer::start() { return server_.start(); }

void FakeOpenAIServer::stop() { server_.stop(std::chrono::milliseconds(200)); }

void FakeOpenAIServer::wait() { server_.wait(); }

int FakeOpenAIServer::port() const { return server_.port(); }

std::string FakeOpenAIServer::base_url() const { return "http://" + host_ + ":" + std::to_string(port()) + "/v1"; }

std::vector<RecordedRequest> FakeOpenAIServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeOpenAIServer::remaining_steps() const {
  std::lock_guard lock(state_->mutex);
  if (state_->script.loop) return state_->script.steps.size();
  std::size_t n = 0;
  for (bool u : state_->used) n += u ? 0 : 1;
  return n;
}

}  // namespace fake_openai
