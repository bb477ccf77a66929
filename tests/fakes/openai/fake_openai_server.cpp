#include "fakes/openai/fake_openai_server.hpp"

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/serialize.hpp>

#include <chrono>
#include <variant>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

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

using HeaderList = std::vector<std::pair<std::string, std::string>>;

net::ServerResponse error_response(int status, const std::string& message, const std::string& type = {},
                                   const std::string& code = {}, const HeaderList& headers = {}) {
  auto text_or_null = [](const std::string& s) { return s.empty() ? json::value(nullptr) : json::value(s); };
  json::object error{
      {"message", message}, {"type", text_or_null(type)}, {"param", nullptr}, {"code", text_or_null(code)}};
  auto response = net::ServerResponse::json(json::object{{"error", std::move(error)}}, status);
  for (const auto& [name, value] : headers) response.headers.set(name, value);
  return response;
}

std::string message_text(const json::value& content) {
  if (content.is_string()) return std::string(content.as_string());
  std::string out;
  if (content.is_array()) {
    for (const auto& part : content.as_array()) {
      if (!part.is_object()) continue;
      if (const auto* t = part.as_object().if_contains("text"); t && t->is_string()) out += t->as_string();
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

bool has_suffix(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The step chosen for a request, with the ids made up for it.
struct Picked {
  Step step;
  std::string completion_id;
  std::vector<std::string> call_ids;
};

// Records the request and picks its step, or gives the refusal to send.
std::variant<Picked, net::ServerResponse> take_step(ScriptState& state, const RecordedRequest& request) {
  std::lock_guard lock(state.mutex);
  state.requests.push_back(request);
  if (!has_suffix(request.path, "/chat/completions")) {
    return error_response(404, "Unknown request URL: " + request.method + " " + request.path,
                          "invalid_request_error", "unknown_url");
  }
  if (request.method != "POST") return error_response(405, "Method not allowed", "invalid_request_error");
  if (state.script.api_key) {
    auto bearer = request.headers.get("authorization").value_or("");
    auto api_key = request.headers.get("api-key");
    if (bearer != "Bearer " + *state.script.api_key && api_key != state.script.api_key) {
      std::string given = bearer.rfind("Bearer ", 0) == 0 ? bearer.substr(7) : api_key.value_or("");
      if (given.empty()) {
        return error_response(401,
                              "You didn't provide an API key. You need to provide your API key in an Authorization "
                              "header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).",
                              "invalid_request_error");
      }
      return error_response(401, "Incorrect API key provided: " + given + ".", "invalid_request_error",
                            "invalid_api_key");
    }
  }
  const auto* body = request.body.if_object();
  const json::value* messages = body ? body->if_contains("messages") : nullptr;
  const json::value* model = body ? body->if_contains("model") : nullptr;
  if (!messages || !messages->is_array() || !model || !model->is_string()) {
    return error_response(400, "The request needs a string 'model' and a list 'messages'.", "invalid_request_error");
  }
  const auto& steps = state.script.steps;
  auto pick = [&]() -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (!state.used[i] && matches(steps[i], messages->as_array())) return i;
    }
    return std::nullopt;
  };
  auto index = pick();
  if (!index && state.script.loop) {
    state.used.assign(steps.size(), false);
    index = pick();
  }
  if (!index) {
    return error_response(400, "The fake server's script has no answer for this request.", "invalid_request_error",
                          "script_exhausted");
  }
  state.used[*index] = true;
  Picked picked{steps[*index], "chatcmpl-fake-" + std::to_string(state.next_completion_id++), {}};
  for (const auto& call : picked.step.tool_calls) {
    picked.call_ids.push_back(call.id.empty() ? "call_" + std::to_string(state.next_call_id++) : call.id);
  }
  return picked;
}

// The answer of a step in wire terms.
struct Answer {
  std::string id;
  std::string model;
  long long created = 0;
  std::optional<std::string> content;
  json::array tool_calls;
  std::string finish_reason;
  std::optional<json::object> usage;
};

Answer answer_of(const Picked& picked, const std::string& model) {
  Answer answer;
  answer.id = picked.completion_id;
  answer.model = model;
  answer.created =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  answer.usage = picked.step.usage;
  if (picked.step.reply) {
    answer.content = picked.step.reply;
    answer.finish_reason = "stop";
    return answer;
  }
  answer.content = picked.step.content;
  answer.finish_reason = "tool_calls";
  for (std::size_t i = 0; i < picked.step.tool_calls.size(); ++i) {
    const auto& call = picked.step.tool_calls[i];
    answer.tool_calls.push_back(json::object{
        {"id", picked.call_ids[i]},
        {"type", "function"},
        {"function", json::object{{"name", call.name},
                                  {"arguments", call.arguments_text ? *call.arguments_text
                                                                    : json::serialize(call.arguments)}}}});
  }
  return answer;
}

net::ServerResponse plain_response(const Answer& answer, const HeaderList& headers) {
  json::object message{{"role", "assistant"},
                       {"content", answer.content ? json::value(*answer.content) : json::value(nullptr)},
                       {"refusal", nullptr}};
  if (!answer.tool_calls.empty()) message["tool_calls"] = answer.tool_calls;
  json::object out{{"id", answer.id},
                   {"object", "chat.completion"},
                   {"created", answer.created},
                   {"model", answer.model},
                   {"choices", json::array{json::object{{"index", 0},
                                                        {"message", std::move(message)},
                                                        {"logprobs", nullptr},
                                                        {"finish_reason", answer.finish_reason}}}}};
  if (answer.usage) out["usage"] = *answer.usage;
  auto response = net::ServerResponse::json(out);
  for (const auto& [name, value] : headers) response.headers.set(name, value);
  return response;
}

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The data of every event of a streamed answer, "[DONE]" last.
std::vector<std::string> stream_events(const Answer& answer, const Step& step, bool include_usage) {
  auto chunk = [&](json::object delta, json::value finish_reason) {
    json::object choice{
        {"index", 0}, {"delta", std::move(delta)}, {"logprobs", nullptr}, {"finish_reason", finish_reason}};
    return json::serialize(json::object{{"id", answer.id},
                                        {"object", "chat.completion.chunk"},
                                        {"created", answer.created},
                                        {"model", answer.model},
                                        {"choices", json::array{std::move(choice)}}});
  };
  std::vector<std::string> events;
  events.push_back(chunk(json::object{{"role", "assistant"}, {"content", ""}}, nullptr));
  if (answer.content) {
    for (const auto& piece : split_text(step, *answer.content)) {
      events.push_back(chunk(json::object{{"content", piece}}, nullptr));
    }
  }
  for (std::size_t i = 0; i < answer.tool_calls.size(); ++i) {
    const auto& call = answer.tool_calls[i].as_object();
    const auto& fn = call.at("function").as_object();
    json::object opening{{"index", i},
                         {"id", call.at("id")},
                         {"type", "function"},
                         {"function", json::object{{"name", fn.at("name")}, {"arguments", ""}}}};
    events.push_back(chunk(json::object{{"tool_calls", json::array{std::move(opening)}}}, nullptr));
    // The arguments arrive in two fragments, as real endpoints split them:
    // between characters, never inside one.
    std::string arguments(fn.at("arguments").as_string());
    auto half = arguments.size() / 2;
    while (half > 0 && is_utf8_continuation(arguments[half])) --half;
    for (std::string part : {arguments.substr(0, half), arguments.substr(half)}) {
      if (part.empty()) continue;
      json::object fragment{{"index", i}, {"function", json::object{{"arguments", part}}}};
      events.push_back(chunk(json::object{{"tool_calls", json::array{std::move(fragment)}}}, nullptr));
    }
  }
  events.push_back(chunk(json::object{}, json::value(answer.finish_reason)));
  if (include_usage && answer.usage) {
    events.push_back(json::serialize(json::object{{"id", answer.id},
                                                  {"object", "chat.completion.chunk"},
                                                  {"created", answer.created},
                                                  {"model", answer.model},
                                                  {"choices", json::array{}},
                                                  {"usage", *answer.usage}}));
  }
  events.push_back("[DONE]");
  return events;
}

net::Headers headers_of(const HeaderList& list) {
  net::Headers headers;
  for (const auto& [name, value] : list) headers.set(name, value);
  return headers;
}

net::ServerResponse raw_response(const std::string& body, int status, const std::string& content_type,
                                 const HeaderList& headers) {
  auto response = net::ServerResponse::text(body, status, content_type);
  for (const auto& [name, value] : headers) response.headers.set(name, value);
  return response;
}

bool flag_at(const json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  return v && v->is_bool() && v->as_bool();
}

// Answers one request from the script.
aio::awaitable<net::ServerResponse> serve(std::shared_ptr<ScriptState> state, net::Exchange& exchange) {
  const auto& request = exchange.request();
  RecordedRequest record{request.method, request.path, request.query, request.headers, nullptr};
  try {
    record.body = request.json();
  } catch (const common::ValueError&) {
  }
  auto taken = take_step(*state, record);
  if (auto* refusal = std::get_if<net::ServerResponse>(&taken)) co_return std::move(*refusal);
  const auto& picked = std::get<Picked>(taken);
  const auto& step = picked.step;

  if (step.delay_ms > 0) co_await aio::sleep(std::chrono::milliseconds(step.delay_ms));
  if (step.error) {
    co_return error_response(step.error->status, step.error->message, step.error->type, step.error->code,
                             step.headers);
  }
  if (step.body) co_return raw_response(*step.body, step.body_status, step.content_type, step.headers);
  if (step.events) {
    co_await exchange.start_sse(headers_of(step.headers));
    for (const auto& event : *step.events) co_await exchange.send_data(event);
    co_return net::ServerResponse{};
  }
  const auto& body = record.body.as_object();
  auto answer = answer_of(picked, std::string(body.at("model").as_string()));
  if (!flag_at(body, "stream")) co_return plain_response(answer, step.headers);

  bool include_usage = false;
  if (const auto* options = body.if_contains("stream_options"); options && options->is_object()) {
    include_usage = flag_at(options->as_object(), "include_usage");
  }
  auto events = stream_events(answer, step, include_usage);
  co_await exchange.start_sse(headers_of(step.headers));
  for (const auto& event : events) co_await exchange.send_data(event);
  co_return net::ServerResponse{};
}

}  // namespace

FakeOpenAIServer::FakeOpenAIServer(Script script, std::string host, int port)
    : state_(std::make_shared<ScriptState>()),
      server_(net::ServerOptions{.host = host, .port = port, .threads = 2}),
      host_(host) {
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
