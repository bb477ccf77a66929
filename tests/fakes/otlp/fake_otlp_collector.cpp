#include "fakes/otlp/fake_otlp_collector.hpp"

#include <boost/json/parse.hpp>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace net = tarn_agents::net;
namespace aio = tarn_agents::aio;
namespace json = boost::json;

namespace fake_otlp {

struct CollectorState {
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<ReceivedSpan> spans;
  std::size_t requests = 0;
};

namespace {

// `where` is plain text, no temporary string: a reference returned from a
// call given one is taken for a dangling one.
const json::array& array_at(const json::object& object, std::string_view key, const char* where) {
  const json::value* value = object.if_contains(key);
  if (!value || !value->is_array())
    throw std::invalid_argument(std::string(where) + "." + std::string(key) + ": not a list");
  return value->get_array();
}

std::string hex_at(const json::object& span, std::string_view key, std::size_t digits, bool optional) {
  const json::value* value = span.if_contains(key);
  if (!value || (value->is_string() && value->get_string().empty())) {
    if (optional) return {};
    throw std::invalid_argument(std::string(key) + ": missing");
  }
  if (!value->is_string() || value->get_string().size() != digits ||
      value->get_string().find_first_not_of("0123456789abcdefABCDEF") != json::string::npos)
    throw std::invalid_argument(std::string(key) + ": not " + std::to_string(digits) + " hex digits");
  return std::string(value->get_string());
}

// {"stringValue": "x"} -> "x", {"intValue": "3"} -> 3, and so on.
json::value plain(const json::value& typed) {
  const auto& object = typed.as_object();
  if (auto* v = object.if_contains("stringValue")) return *v;
  if (auto* v = object.if_contains("boolValue")) return *v;
  if (auto* v = object.if_contains("doubleValue")) return *v;
  if (auto* v = object.if_contains("intValue")) {
    if (v->is_string()) return json::value(std::stoll(std::string(v->get_string())));
    return *v;
  }
  if (auto* v = object.if_contains("arrayValue")) {
    json::array out;
    for (const auto& item : v->as_object().at("values").as_array()) out.push_back(plain(item));
    return out;
  }
  throw std::invalid_argument("attribute value of an unknown type");
}

json::object attributes_of(const json::object& holder) {
  json::object out;
  const json::value* list = holder.if_contains("attributes");
  if (!list) return out;
  for (const auto& entry : list->as_array()) out[entry.at("key").as_string()] = plain(entry.at("value"));
  return out;
}

bool is_time(const json::object& span, std::string_view key) {
  const json::value* value = span.if_contains(key);
  return value && (value->is_string() || value->is_number());
}

aio::awaitable<net::ServerResponse> receive(std::shared_ptr<CollectorState> state, net::Exchange& exchange) {
  const auto& request = exchange.request();
  const std::string type = request.header("Content-Type").value_or("");
  if (type.find("application/json") == std::string::npos)
    co_return net::ServerResponse::text("only application/json is served", 415);
  std::vector<ReceivedSpan> spans;
  try {
    boost::system::error_code ec;
    json::value body = json::parse(request.body, ec);
    if (ec) throw std::invalid_argument("the body is not JSON");
    spans = parse_export_request(body);
  } catch (const std::exception& e) {
    co_return net::ServerResponse::json(json::object{{"code", 3}, {"message", e.what()}}, 400);
  }
  {
    std::lock_guard lock(state->mutex);
    ++state->requests;
    for (auto& span : spans) state->spans.push_back(std::move(span));
  }
  state->arrived.notify_all();
  co_return net::ServerResponse::json(json::object{{"partialSuccess", json::object{}}});
}

}  // namespace

std::vector<ReceivedSpan> parse_export_request(const json::value& body) {
  if (!body.is_object()) throw std::invalid_argument("the request is not an object");
  std::vector<ReceivedSpan> out;
  for (const auto& resource_spans : array_at(body.get_object(), "resourceSpans", "request")) {
    const auto& rs = resource_spans.as_object();
    std::string service;
    if (const auto* resource = rs.if_contains("resource")) {
      auto attributes = attributes_of(resource->as_object());
      if (const auto* name = attributes.if_contains("service.name"); name && name->is_string())
        service = std::string(name->get_string());
    }
    for (const auto& scope_spans : array_at(rs, "scopeSpans", "resourceSpans[]")) {
      for (const auto& span_value : array_at(scope_spans.as_object(), "spans", "scopeSpans[]")) {
        const auto& span = span_value.as_object();
        ReceivedSpan received;
        received.service_name = service;
        received.trace_id = hex_at(span, "traceId", 32, false);
        received.span_id = hex_at(span, "spanId", 16, false);
        received.parent_span_id = hex_at(span, "parentSpanId", 16, true);
        const json::value* name = span.if_contains("name");
        if (!name || !name->is_string()) throw std::invalid_argument("name: missing");
        received.name = std::string(name->get_string());
        if (!is_time(span, "startTimeUnixNano") || !is_time(span, "endTimeUnixNano"))
          throw std::invalid_argument("startTimeUnixNano/endTimeUnixNano: missing");
        if (const auto* kind = span.if_contains("kind"); kind && kind->is_int64()) received.kind = int(kind->get_int64());
        received.attributes = attributes_of(span);
        if (const auto* status = span.if_contains("status"); status && status->is_object())
          if (const auto* code = status->as_object().if_contains("code"); code && code->is_int64())
            received.status_code = int(code->get_int64());
        out.push_back(std::move(received));
      }
    }
  }
  return out;
}

FakeOtlpCollector::FakeOtlpCollector(std::string host, int port)
    : state_(std::make_shared<CollectorState>()), server_({.host = host, .port = port, .threads = 1}), host_(host) {
  server_.route("POST", "/v1/traces", [state = state_](net::Exchange& exchange) { return receive(state, exchange); });
}

FakeOtlpCollector::~FakeOtlpCollector() { stop(); }

int FakeOtlpCollector::start() { return server_.start(); }
void FakeOtlpCollector::stop() { server_.stop(std::chrono::milliseconds(200)); }
int FakeOtlpCollector::port() const { return server_.port(); }
std::string FakeOtlpCollector::base_url() const { return "http://" + host_ + ":" + std::to_string(port()); }
std::string FakeOtlpCollector::traces_url() const { return base_url() + "/v1/traces"; }

std::vector<ReceivedSpan> FakeOtlpCollector::spans() const {
  std::lock_guard lock(state_->mutex);
  return state_->spans;
}

std::size_t FakeOtlpCollector::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

bool FakeOtlpCollector::wait_for_spans(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->arrived.wait_for(lock, timeout, [&] { return state_->spans.size() >= count; });
}

}  // namespace fake_otlp
