#include "fakes/scripted/scripted_server.hpp"

#include "fakes/fake_program.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <variant>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace fake_scripted {

namespace json = boost::json;

struct State {
  std::mutex mutex;
  Script script;
  std::vector<bool> used;
  std::vector<RecordedRequest> requests;
  std::shared_ptr<Wire> wire;
  int next_call_id = 1;
  int next_answer_id = 1;
};

namespace {

bool matches(const Step& step, const LastTurn& turn) {
  if (step.when_last_role && turn.role != *step.when_last_role) return false;
  if (step.when_contains && turn.text.find(*step.when_contains) == std::string::npos) return false;
  return true;
}

std::variant<Picked, net::ServerResponse> take_step(State& state, const RecordedRequest& request) {
  std::lock_guard lock(state.mutex);
  state.requests.push_back(request);
  LastTurn turn;
  if (auto refusal = state.wire->check(request, state.script, turn)) return std::move(*refusal);
  const auto& steps = state.script.steps;
  auto pick = [&]() -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (!state.used[i] && matches(steps[i], turn)) return i;
    }
    return std::nullopt;
  };
  auto index = pick();
  if (!index && state.script.loop) {
    state.used.assign(steps.size(), false);
    index = pick();
  }
  if (!index) return state.wire->error(400, "The fake server's script has no answer for this request.", "script_exhausted");
  state.used[*index] = true;
  Picked picked{steps[*index], "fake-" + std::to_string(state.next_answer_id++), {}};
  for (const auto& call : picked.step.tool_calls) {
    picked.call_ids.push_back(call.id.empty() ? state.wire->call_id_prefix() + std::to_string(state.next_call_id++)
                                              : call.id);
  }
  return picked;
}

aio::awaitable<net::ServerResponse> serve(std::shared_ptr<State> state, net::Exchange& exchange) {
  const auto& request = exchange.request();
  RecordedRequest record{request.method, request.path, request.query, request.headers, nullptr, request.body};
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
    auto response = state->wire->scripted_error(*step.error);
    for (const auto& [name, value] : step.headers) response.headers.set(name, value);
    co_return response;
  }
  if (step.body) {
    auto response = net::ServerResponse::text(*step.body, step.body_status, step.content_type);
    for (const auto& [name, value] : step.headers) response.headers.set(name, value);
    co_return response;
  }
  if (step.events) {
    net::Headers headers;
    for (const auto& [name, value] : step.headers) headers.set(name, value);
    co_await exchange.start_sse(headers);
    for (const auto& event : *step.events) co_await exchange.send_data(event);
    co_return net::ServerResponse{};
  }
  co_return co_await state->wire->answer(picked, record, exchange);
}

}  // namespace

ScriptedServer::ScriptedServer(Script script, std::shared_ptr<Wire> wire, std::string host, int port)
    : state_(std::make_shared<State>()),
      server_(net::ServerOptions{.host = host, .port = port, .threads = 2}),
      host_(host) {
  state_->used.assign(script.steps.size(), false);
  state_->script = std::move(script);
  state_->wire = std::move(wire);
  server_.route("*", "*", [state = state_](net::Exchange& exchange) { return serve(state, exchange); });
}

ScriptedServer::~ScriptedServer() { server_.stop(std::chrono::milliseconds(200)); }
int ScriptedServer::start() { return server_.start(); }
void ScriptedServer::stop() { server_.stop(std::chrono::milliseconds(200)); }
void ScriptedServer::wait() { server_.wait(); }
int ScriptedServer::port() const { return server_.port(); }
std::string ScriptedServer::base_url() const { return "http://" + host_ + ":" + std::to_string(port()); }

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::string text_of(const json::value& content) {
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

std::optional<std::pair<std::int64_t, std::int64_t>> usage_counts(const Step& step) {
  if (!step.usage) return std::nullopt;
  auto count = [&](std::string_view a, std::string_view b) -> std::int64_t {
    for (auto key : {a, b}) {
      if (const auto* v = step.usage->if_contains(key); v && v->is_int64()) return v->as_int64();
    }
    return 0;
  };
  return std::make_pair(count("prompt_tokens", "input_tokens"), count("completion_tokens", "output_tokens"));
}

int serve_main(int argc, char** argv, const char* program, std::shared_ptr<Wire> wire) {
  const auto args = fake_program::parse(argc, argv, {"script"});
  if (!args || !args->option("script")) return fake_program::usage(program, "--script FILE [--host HOST] [--port PORT]");
  return fake_program::serve_until_stopped(program, [&] {
    return std::make_unique<ScriptedServer>(fake_openai::load_script(*args->option("script")), std::move(wire),
                                            args->host, args->port);
  });
}

}  // namespace fake_scripted
