#include "tarn_agents/platform/ordo_core/sentry_client.hpp"

#include "tarn_agents/platform/ordo_core/internal_log.hpp"
#include "tarn_agents/platform/ordo_core/sentry_envelope.hpp"

#include "tarn_agents/platform/net/client.hpp"

#include <boost/json/array.hpp>

#include <unistd.h>

namespace tarn_agents::ordo_core {

namespace json = boost::json;

namespace {

double seconds(std::uint64_t nanos) { return static_cast<double>(nanos) / 1e9; }

std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

const char* sentry_status(const SpanData& span) {
  if (span.status == SpanStatus::error) {
    if (auto* code = span.attributes.if_contains("http.response.status_code"); code && code->is_int64()) {
      const auto status = code->get_int64();
      if (status == 404) return "not_found";
      if (status >= 400 && status < 500) return "invalid_argument";
    }
    return "internal_error";
  }
  return "ok";
}

const char* op_of(const SpanData& span) { return span.kind == SpanKind::server ? "http.server" : "function"; }

json::object trace_context(const SpanContext& context) {
  return {{"trace_id", context.trace_id}, {"span_id", context.span_id}};
}

}  // namespace

SentryClient::SentryClient(SentryClientOptions options)
    : options_(std::move(options)),
      url_(options_.dsn.envelope_url()),
      auth_(options_.dsn.auth_header(SENTRY_CLIENT_NAME)),
      worker_(std::make_unique<BatchWorker<Envelope>>(
          BatchWorkerOptions{.capacity = options_.max_queue, .max_batch = 1},
          [this](std::vector<Envelope> batch) { send(std::move(batch)); })) {}

SentryClient::~SentryClient() { worker_.reset(); }

json::object SentryClient::base_event(std::string_view event_id) const {
  json::object event{{"event_id", event_id},
                     {"timestamp", seconds(unix_nanos_now())},
                     {"platform", "native"},
                     {"environment", options_.environment}};
  if (options_.release) event["release"] = *options_.release;
  if (options_.send_default_pii) event["server_name"] = host_name();
  event["sdk"] = json::object{{"name", "tarn_agents.ordo_core"}, {"version", "1.0"}};
  return event;
}

std::optional<std::string> SentryClient::capture_exception(std::string_view type, std::string_view value,
                                                           std::string_view traceback, std::string_view logger,
                                                           const std::optional<SpanContext>& trace) {
  const std::string id = new_event_id();
  json::object event = base_event(id);
  event["level"] = "error";
  if (!logger.empty()) event["logger"] = logger;
  json::object exception{{"type", type}, {"value", value}, {"mechanism", json::object{{"type", "generic"}, {"handled", false}}}};
  json::array values;
  values.push_back(std::move(exception));
  event["exception"] = json::object{{"values", std::move(values)}};
  if (!traceback.empty()) event["extra"] = json::object{{"traceback", traceback}};
  if (trace) event["contexts"] = json::object{{"trace", trace_context(*trace)}};
  return enqueue("event", std::move(event));
}

std::optional<std::string> SentryClient::capture_message(std::string_view message, std::string_view level,
                                                         std::string_view logger,
                                                         const std::optional<SpanContext>& trace) {
  const std::string id = new_event_id();
  json::object event = base_event(id);
  event["level"] = level;
  if (!logger.empty()) event["logger"] = logger;
  event["message"] = json::object{{"formatted", message}};
  if (trace) event["contexts"] = json::object{{"trace", trace_context(*trace)}};
  return enqueue("event", std::move(event));
}

std::optional<std::string> SentryClient::capture_transaction(const SpanData& root, const std::vector<SpanData>& children) {
  const std::string id = new_event_id();
  json::object event = base_event(id);
  event["type"] = "transaction";
  event["transaction"] = root.name;
  event["transaction_info"] = json::object{{"source", root.kind == SpanKind::server ? "route" : "custom"}};
  event["start_timestamp"] = seconds(root.start_ns);
  event["timestamp"] = seconds(root.end_ns);
  json::object trace = trace_context(root.context);
  if (!root.parent_span_id.empty()) trace["parent_span_id"] = root.parent_span_id;
  trace["op"] = op_of(root);
  trace["status"] = sentry_status(root);
  trace["data"] = root.attributes;
  event["contexts"] = json::object{{"trace", std::move(trace)}};
  json::array spans;
  for (const auto& child : children) {
    spans.push_back(json::object{{"trace_id", child.context.trace_id},
                                 {"span_id", child.context.span_id},
                                 {"parent_span_id", child.parent_span_id},
                                 {"op", op_of(child)},
                                 {"description", child.name},
                                 {"start_timestamp", seconds(child.start_ns)},
                                 {"timestamp", seconds(child.end_ns)},
                                 {"status", sentry_status(child)},
                                 {"data", child.attributes}});
  }
  event["spans"] = std::move(spans);
  return enqueue("transaction", std::move(event));
}

std::optional<std::string> SentryClient::enqueue(std::string_view item_type, json::object payload) {
  try {
    std::string id(payload.at("event_id").as_string());
    if (!worker_->offer(Envelope{make_envelope(options_.dsn, item_type, payload)})) return std::nullopt;
    return id;
  } catch (...) {
    return std::nullopt;
  }
}

bool SentryClient::flush(std::chrono::milliseconds timeout) { return worker_->flush(timeout); }

void SentryClient::send(std::vector<Envelope> batch) {
  net::BlockingClient client({.timeout = options_.timeout, .trust_env = false});
  net::Headers headers;
  headers.set("Content-Type", "application/x-sentry-envelope");
  headers.set("X-Sentry-Auth", auth_);
  for (auto& envelope : batch) {
    try {
      auto response = client.post(url_, std::move(envelope.body), headers);
      response.raise_for_status();
      ++sent_;
      failing_ = false;
    } catch (const std::exception& e) {
      if (!failing_) internal_log_warning(std::string("Failed to send a report to Sentry: ") + e.what());
      failing_ = true;
    }
  }
}

}  // namespace tarn_agents::ordo_core
