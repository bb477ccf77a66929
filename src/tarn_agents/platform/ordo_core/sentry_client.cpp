#include "tarn_agents/platform/ordo_core/sentry_client.hpp"

#include "tarn_agents/platform/ordo_core/internal_log.hpp"
#include "tarn_agents/platform/ordo_core/sentry_envelope.hpp"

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

std::string op_of(const SpanData& span) {
  if (span.kind == SpanKind::server) return "http.server";
  // Model and tool calls: "gen_ai.chat", "gen_ai.execute_tool".
  if (const auto* operation = span.attributes.if_contains("gen_ai.operation.name"); operation && operation->is_string())
    return "gen_ai." + std::string(operation->get_string());
  return "function";
}

json::object trace_context(const SpanContext& context) {
  return {{"trace_id", context.trace_id}, {"span_id", context.span_id}};
}

}  // namespace

SentryClient::SentryClient(SentryClientOptions options)
    : options_(std::move(options)),
      url_(options_.dsn.envelope_url()),
      auth_(options_.dsn.auth_header(SENTRY_CLIENT_NAME)),
      http_({.timeout = options_.timeout}),
      worker_(std::make_unique<BatchWorker<Report>>(
          // Reports go out in bursts, one wake of the worker per burst.
          BatchWorkerOptions{.capacity = options_.max_queue, .max_batch = 32, .gather = std::chrono::milliseconds(100)},
          [this](std::vector<Report> batch) { send(std::move(batch)); })) {}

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

std::optional<std::string> SentryClient::capture_transaction(SpanData root, std::vector<SpanData> children) {
  try {
    auto transaction = std::make_unique<Transaction>(Transaction{new_event_id(), std::move(root), std::move(children)});
    std::string id = transaction->event_id;
    if (!worker_->offer(Report{{}, std::move(transaction)})) return std::nullopt;
    return id;
  } catch (...) {
    return std::nullopt;
  }
}

json::object SentryClient::transaction_event(const Transaction& transaction) const {
  const SpanData& root = transaction.root;
  json::object event = base_event(transaction.event_id);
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
  for (const auto& child : transaction.children) {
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
  return event;
}

std::optional<std::string> SentryClient::enqueue(std::string_view item_type, json::object payload) {
  try {
    std::string id(payload.at("event_id").as_string());
    if (!worker_->offer(Report{make_envelope(options_.dsn, item_type, payload), nullptr})) return std::nullopt;
    return id;
  } catch (...) {
    return std::nullopt;
  }
}

bool SentryClient::flush(std::chrono::milliseconds timeout) { return worker_->flush(timeout); }

void SentryClient::send(std::vector<Report> batch) {
  net::Headers headers;
  headers.set("Content-Type", "application/x-sentry-envelope");
  headers.set("X-Sentry-Auth", auth_);
  // One envelope per report, sent one after another on the same connection.
  for (auto& report : batch) {
    try {
      if (report.transaction)
        report.envelope = make_envelope(options_.dsn, "transaction", transaction_event(*report.transaction));
      http_.post(url_, report.envelope, headers).raise_for_status();
      ++sent_;
      failing_ = false;
    } catch (const std::exception& e) {
      if (!failing_) internal_log_warning(std::string("Failed to send a report to Sentry: ") + e.what());
      failing_ = true;
    }
  }
}

}  // namespace tarn_agents::ordo_core
