#include "fakes/connector_platform/fake_connector_platform.hpp"

#include "fakes/connector_platform/sample_data.hpp"

#include "tarn_agents/platform/common/json_parse.hpp"

#include <boost/url/parse_path.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace fake_connector_platform {

namespace json = boost::json;

using EndpointKey = std::pair<std::string, std::string>;

struct PlatformState {
  mutable std::mutex mutex;
  std::optional<std::string> api_key;
  std::vector<std::string> modules;
  std::deque<Answer> module_answers;
  std::map<std::string, json::array> tools;
  std::map<std::string, std::deque<Answer>> tool_answers;
  std::map<EndpointKey, Endpoint> endpoints;
  std::map<EndpointKey, std::pair<int, int>> failures;  // count, status
  std::vector<RecordedRequest> requests;

  void reset() {
    modules = sample_modules();
    module_answers.clear();
    tools = sample_tools();
    tool_answers.clear();
    endpoints = sample_endpoints();
    failures.clear();
    requests.clear();
  }
};

namespace {

net::ServerResponse response_of(const Answer& answer) {
  if (answer.raw) return net::ServerResponse::text(*answer.raw, answer.status, answer.content_type);
  return net::ServerResponse::json(answer.body, answer.status);
}

std::optional<Answer> authorization_refusal(const PlatformState& state, const net::Headers& headers) {
  const std::string given = headers.get("authorization").value_or("");
  const std::string prefix = "Bearer ";
  if (given.rfind(prefix, 0) != 0 || given.size() == prefix.size()) return Answer::error(401, "missing API key");
  if (state.api_key && given.substr(prefix.size()) != *state.api_key) return Answer::error(401, "invalid API key");
  return std::nullopt;
}

// The decoded segments of a path.
std::vector<std::string> segments_of(const std::string& path) {
  std::vector<std::string> segments;
  auto parsed = boost::urls::parse_path(path);
  if (!parsed) return segments;
  for (auto segment : *parsed) segments.push_back(segment.decode());
  return segments;
}

std::string decoded_path(const std::vector<std::string>& segments) {
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path;
}

Answer execute(PlatformState& state, const EndpointKey& key, const json::value& body) {
  if (auto failing = state.failures.find(key); failing != state.failures.end() && failing->second.first > 0) {
    --failing->second.first;
    return Answer::error(failing->second.second, "temporarily unavailable");
  }
  auto endpoint = state.endpoints.find(key);
  if (endpoint == state.endpoints.end()) {
    return Answer::error(404, "unknown endpoint '" + key.second + "' of '" + key.first + "'");
  }
  const json::value* input = body.is_object() ? body.get_object().if_contains("input") : nullptr;
  if (!input || !input->is_object()) return Answer::error(400, "the body needs an \"input\" record");
  return endpoint->second(input->get_object());
}

Answer answer(PlatformState& state, const RecordedRequest& request, const std::vector<std::string>& segments) {
  if (auto refused = authorization_refusal(state, request.headers)) return *refused;
  const std::size_t n = segments.size();
  if (n == 2 && segments[0] == "v1" && segments[1] == "modules" && request.method == "GET") {
    if (!state.module_answers.empty()) {
      Answer next = std::move(state.module_answers.front());
      state.module_answers.pop_front();
      return next;
    }
    json::array names(state.modules.begin(), state.modules.end());
    return Answer::json(json::object{{"modules", std::move(names)}});
  }
  if (n == 4 && segments[0] == "v1" && segments[1] == "apps" && segments[3] == "tools" && request.method == "GET") {
    auto& queued = state.tool_answers[segments[2]];
    if (!queued.empty()) {
      Answer next = std::move(queued.front());
      queued.pop_front();
      return next;
    }
    auto tools = state.tools.find(segments[2]);
    return Answer::json(json::object{{"tools", tools == state.tools.end() ? json::array{} : tools->second}});
  }
  if (n == 5 && segments[0] == "v1" && segments[1] == "apps" && segments[3] == "endpoints" &&
      request.method == "POST") {
    return execute(state, {segments[2], segments[4]}, request.body);
  }
  return Answer::error(404, "not found");
}

aio::awaitable<net::ServerResponse> serve(std::shared_ptr<PlatformState> state, net::Exchange& exchange) {
  const auto& incoming = exchange.request();
  const auto segments = segments_of(incoming.path);
  RecordedRequest request{incoming.method, decoded_path(segments), incoming.headers, nullptr};
  boost::system::error_code ec;
  json::value body = common::parse_json(incoming.body, ec);
  if (!ec) request.body = std::move(body);
  Answer reply;
  {
    std::lock_guard lock(state->mutex);
    state->requests.push_back(request);
    reply = answer(*state, request, segments);
  }
  co_return response_of(reply);
}

}  // namespace

FakeConnectorPlatform::FakeConnectorPlatform(std::optional<std::string> api_key, std::string host, int port)
    : state_(std::make_shared<PlatformState>()),
      server_(net::ServerOptions{.host = host, .port = port, .threads = 2}),
      host_(host) {
  state_->api_key = std::move(api_key);
  state_->reset();
  server_.route("*", "*", [state = state_](net::Exchange& exchange) { return serve(state, exchange); });
}

FakeConnectorPlatform::~FakeConnectorPlatform() { server_.stop(std::chrono::milliseconds(200)); }

int FakeConnectorPlatform::start() { return server_.start(); }
void FakeConnectorPlatform::stop() { server_.stop(std::chrono::milliseconds(200)); }
void FakeConnectorPlatform::wait() { server_.wait(); }
int FakeConnectorPlatform::port() const { return server_.port(); }
std::string FakeConnectorPlatform::base_url() const { return "http://" + host_ + ":" + std::to_string(port()); }

void FakeConnectorPlatform::reset() {
  std::lock_guard lock(state_->mutex);
  state_->reset();
}

void FakeConnectorPlatform::set_modules(std::vector<std::string> modules) {
  std::lock_guard lock(state_->mutex);
  state_->modules = std::move(modules);
}

void FakeConnectorPlatform::answer_modules_next(Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->module_answers.push_back(std::move(answer));
}

void FakeConnectorPlatform::set_tools(const std::string& app, json::array tools) {
  std::lock_guard lock(state_->mutex);
  state_->tools[app] = std::move(tools);
}

void FakeConnectorPlatform::answer_tools_next(const std::string& app, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->tool_answers[app].push_back(std::move(answer));
}

void FakeConnectorPlatform::set_endpoint(const std::string& app, const std::string& endpoint, Endpoint handler) {
  std::lock_guard lock(state_->mutex);
  state_->endpoints[{app, endpoint}] = std::move(handler);
}

void FakeConnectorPlatform::fail_next(const std::string& app, const std::string& endpoint, int count, int status) {
  std::lock_guard lock(state_->mutex);
  state_->failures[{app, endpoint}] = {count, status};
}

std::vector<RecordedRequest> FakeConnectorPlatform::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> FakeConnectorPlatform::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : requests())
    if (request.path == path) matching.push_back(std::move(request));
  return matching;
}

std::vector<json::object> FakeConnectorPlatform::inputs_of(const std::string& app, const std::string& endpoint) const {
  std::vector<json::object> inputs;
  for (const auto& request : requests_to("/v1/apps/" + app + "/endpoints/" + endpoint)) {
    const json::value* input = request.body.is_object() ? request.body.get_object().if_contains("input") : nullptr;
    inputs.push_back(input && input->is_object() ? input->get_object() : json::object{});
  }
  return inputs;
}

}  // namespace fake_connector_platform
