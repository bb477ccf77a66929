#include "tarn_agents/platform/ordo_core/sentry_client.hpp"

#include "tarn_agents/platform/ordo_core/detail/internal_log.hpp"
#include "tarn_agents/platform/ordo_core/detail/sentry_envelope.hpp"
#include "tarn_agents/platform/ordo_core/sentry_frames.hpp"
#include "tarn_agents/platform/ordo_core/detail/sentry_transaction.hpp"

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

json::object trace_context(const SpanContext& context) {
  return {{"trace_id", context.trace_id}, {"span_id", context.span_id}};
}

}  // namespace

SentryClient::SentryClient(SentryClientOptions options)
    : options_(std::move(options)),
      url_(options_.dsn.envelope_url()),
      auth_(options_.dsn.auth_header(SENTRY_CLIENT_NAME)),
      dsn_text_(options_.dsn.to_string()),
      server_name_(options_.send_default_pii ? std::optional<std::string>(host_name()) : std::nullopt),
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
  if (server_name_) event["server_name"] = *server_name_;
  event["sdk"] = json::object{{"name", "tarn_agents.ordo_core"}, {"version", "1.0"}};
  return event;
}

std::optional<std::string> SentryClient::capture_exception(std::string_view type, std::string_view value,
                                                           StackAddresses stack, std::string_view logger,
                                                           const std::optional<SpanContext>& trace) {
  try {
    std::string id = new_event_id();
    json::object event = base_event(id);
    event["level"] = "error";
    if (!logger.empty()) event["logger"] = logger;
    json::object exception{
        {"type", type}, {"value", value}, {"mechanism", json::object{{"type", "generic"}, {"handled", false}}}};
    json::array values;
    values.push_back(std::move(exception));
    event["exception"] = json::object{{"values", std::move(values)}};
    if (trace) event["contexts"] = json::object{{"trace", trace_context(*trace)}};
    // Naming the frames reads debug information: the worker does it.
    Report report{{}, id, nullptr, {}, std::move(event), std::move(stack)};
    if (!worker_->offer(std::move(report))) return std::nullopt;
    return id;
  } catch (...) {
    return std::nullopt;
  }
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

std::optional<std::string> SentryClient::capture_transaction(FinishedSpan root, std::vector<FinishedSpan> children) {
  try {
    std::string id = new_event_id();
    if (!worker_->offer(Report{{}, id, std::move(root), std::move(children), std::nullopt, nullptr})) return std::nullopt;
    return id;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> SentryClient::enqueue(std::string_view item_type, json::object payload) {
  try {
    std::string id(payload.at("event_id").as_string());
    if (!worker_->offer(Report{make_envelope(options_.dsn, item_type, payload), {}, nullptr, {}, std::nullopt, nullptr}))
      return std::nullopt;
    return id;
  } catch (...) {
    return std::nullopt;
  }
}

bool SentryClient::flush(std::chrono::milliseconds timeout) { return worker_->flush(timeout); }

std::string SentryClient::envelope_of(Report& report) const {
  if (report.root) {
    const SentryEventBase base{options_.environment, options_.release, server_name_};
    return make_envelope(dsn_text_, "transaction", report.event_id,
                         transaction_payload(report.event_id, base, *report.root, report.children));
  }
  if (report.event) {
    json::array frames = sentry_frames(report.stack);
    if (!frames.empty()) {
      json::object& exception = (*report.event)["exception"].as_object()["values"].as_array()[0].as_object();
      exception["stacktrace"] = json::object{{"frames", std::move(frames)}};
    }
    return make_envelope(options_.dsn, "event", *report.event);
  }
  return std::move(report.envelope);
}

void SentryClient::send(std::vector<Report> batch) {
  net::Headers headers;
  headers.set("Content-Type", "application/x-sentry-envelope");
  headers.set("X-Sentry-Auth", auth_);
  // One envelope per report, sent one after another on the same connection.
  for (auto& report : batch) {
    const std::string_view category = rate_limit_category(report.root ? "transaction" : "event");
    if (rate_limits_.limited(category, SentryRateLimits::Clock::now())) {
      ++rate_limited_;
      continue;
    }
    if (http_.cut_off_passed()) continue;  // shut down: what is left is dropped
    try {
      const net::Response answer = http_.post(url_, envelope_of(report), headers);
      rate_limits_.update(answer.status, answer.headers, SentryRateLimits::Clock::now());
      answer.raise_for_status();
      ++sent_;
      failing_ = false;
    } catch (const std::exception& e) {
      if (!failing_) internal_log_warning(std::string("Failed to send a report to Sentry: ") + e.what());
      failing_ = true;
    }
  }
}

}  // namespace tarn_agents::ordo_core
