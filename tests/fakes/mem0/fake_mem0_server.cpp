#include "fakes/mem0/fake_mem0_server.hpp"

#include "tarn_agents/platform/common/json_parse.hpp"

#include <boost/json/serialize.hpp>

#include <chrono>
#include <deque>
#include <mutex>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace fake_mem0 {

namespace json = boost::json;

struct ServiceState {
  mutable std::mutex mutex;
  std::optional<std::string> api_key;
  KeywordStore store;
  std::vector<RecordedRequest> requests;
  std::deque<ScriptedFailure> failures;
};

namespace {

constexpr std::size_t DEFAULT_TOP_K = 10;

net::ServerResponse refusal(int status, std::string_view key, const std::string& message) {
  return net::ServerResponse::json(json::object{{key, message}}, status);
}

std::optional<net::ServerResponse> scripted_failure(ServiceState& state, const std::string& path) {
  for (auto it = state.failures.begin(); it != state.failures.end(); ++it) {
    if (!it->path.empty() && it->path != path) continue;
    net::ServerResponse response = net::ServerResponse::text(it->body, it->status, it->content_type);
    state.failures.erase(it);
    return response;
  }
  return std::nullopt;
}

std::optional<net::ServerResponse> authorization_refusal(const ServiceState& state, const net::Headers& headers) {
  const std::string given = headers.get("authorization").value_or("");
  const std::string prefix = "Token ";
  if (given.rfind(prefix, 0) != 0 || given.size() == prefix.size()) {
    return refusal(401, "detail", "Authentication credentials were not provided.");
  }
  if (state.api_key && given.substr(prefix.size()) != *state.api_key) {
    return refusal(401, "detail", "Invalid API key.");
  }
  return std::nullopt;
}

std::optional<std::string> string_at(const json::object& record, std::string_view key) {
  const json::value* value = record.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

net::ServerResponse add(ServiceState& state, const json::value& body) {
  const auto* record = body.if_object();
  if (!record) return refusal(400, "error", "The body must be a JSON object.");
  const json::value* messages = record->if_contains("messages");
  if (!messages || !messages->is_array() || messages->get_array().empty()) {
    return refusal(400, "error", "messages must be a non-empty list.");
  }
  std::vector<std::string> kept;
  for (const auto& item : messages->get_array()) {
    const auto* message = item.if_object();
    auto role = message ? string_at(*message, "role") : std::nullopt;
    auto content = message ? string_at(*message, "content") : std::nullopt;
    if (!role || !content || (*role != "user" && *role != "assistant" && *role != "system")) {
      return refusal(400, "error", "Each message needs a role (user, assistant or system) and a text content.");
    }
    if (*role == "user" && !content->empty()) kept.push_back(*content);
  }
  auto user_id = string_at(*record, "user_id");
  if (!user_id || user_id->empty()) {
    return refusal(400, "error", "One of the filters: agent_id, user_id, app_id or run_id is required!");
  }
  json::array added;
  for (const auto& text : kept) {
    StoredMemory memory = state.store.add(*user_id, text);
    added.push_back(json::object{{"id", memory.id}, {"event", "ADD"}, {"data", json::object{{"memory", memory.memory}}}});
  }
  return net::ServerResponse::json(added);
}

net::ServerResponse search(ServiceState& state, const json::value& body) {
  const auto* record = body.if_object();
  if (!record) return refusal(400, "error", "The body must be a JSON object.");
  auto query = string_at(*record, "query");
  if (!query) return refusal(400, "error", "query must be a text.");
  const json::value* filters = record->if_contains("filters");
  auto user_id = filters && filters->is_object() ? string_at(filters->get_object(), "user_id") : std::nullopt;
  if (!user_id || user_id->empty()) {
    return refusal(400, "error", "filters must name a user_id, agent_id, app_id or run_id.");
  }
  std::size_t top_k = DEFAULT_TOP_K;
  if (const json::value* given = record->if_contains("top_k"); given && !given->is_null()) {
    if (!given->is_int64() || given->get_int64() < 0) return refusal(400, "error", "top_k must be a whole number >= 0.");
    top_k = static_cast<std::size_t>(given->get_int64());
  }
  json::array results;
  for (auto& hit : state.store.search(*user_id, *query, top_k)) results.push_back(std::move(hit));
  return net::ServerResponse::json(json::object{{"results", std::move(results)}});
}

net::ServerResponse answer(ServiceState& state, const RecordedRequest& request) {
  if (auto failure = scripted_failure(state, request.path)) return *failure;
  if (auto refused = authorization_refusal(state, request.headers)) return *refused;
  if (request.path == "/v1/ping/") {
    if (request.method != "GET") return refusal(405, "detail", "Method \"" + request.method + "\" not allowed.");
    return net::ServerResponse::json(json::object{{"status", "ok"},
                                                  {"message", "Authenticated successfully."},
                                                  {"org_id", "org-fake"},
                                                  {"project_id", "project-fake"},
                                                  {"user_email", nullptr}});
  }
  if (request.path == "/v3/memories/add/" || request.path == "/v3/memories/search/") {
    if (request.method != "POST") return refusal(405, "detail", "Method \"" + request.method + "\" not allowed.");
    if (request.body.is_null()) return refusal(400, "error", "The body must be JSON.");
    return request.path == "/v3/memories/add/" ? add(state, request.body) : search(state, request.body);
  }
  return refusal(404, "detail", "Not found.");
}

aio::awaitable<net::ServerResponse> serve(std::shared_ptr<ServiceState> state, net::Exchange& exchange) {
  const auto& incoming = exchange.request();
  RecordedRequest request{incoming.method, incoming.path, incoming.headers, nullptr};
  boost::system::error_code ec;
  json::value body = common::parse_json(incoming.body, ec);
  if (!ec) request.body = std::move(body);
  std::lock_guard lock(state->mutex);
  state->requests.push_back(request);
  co_return answer(*state, request);
}

}  // namespace

FakeMem0Server::FakeMem0Server(std::optional<std::string> api_key, std::string host, int port)
    : state_(std::make_shared<ServiceState>()),
      server_(net::ServerOptions{.host = host, .port = port, .threads = 2}),
      host_(host) {
  state_->api_key = std::move(api_key);
  server_.route("*", "*", [state = state_](net::Exchange& exchange) { return serve(state, exchange); });
}

FakeMem0Server::~FakeMem0Server() { server_.stop(std::chrono::milliseconds(200)); }

int FakeMem0Server::start() { return server_.start(); }

void FakeMem0Server::stop() { server_.stop(std::chrono::milliseconds(200)); }

void FakeMem0Server::wait() { server_.wait(); }

int FakeMem0Server::port() const { return server_.port(); }

std::string FakeMem0Server::base_url() const { return "http://" + host_ + ":" + std::to_string(port()); }

void FakeMem0Server::fail_next(ScriptedFailure failure) {
  std::lock_guard lock(state_->mutex);
  state_->failures.push_back(std::move(failure));
}

std::vector<RecordedRequest> FakeMem0Server::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> FakeMem0Server::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : requests())
    if (request.path == path) matching.push_back(std::move(request));
  return matching;
}

std::vector<StoredMemory> FakeMem0Server::memories_of(const std::string& user_id) const {
  std::lock_guard lock(state_->mutex);
  return state_->store.memories_of(user_id);
}

}  // namespace fake_mem0
