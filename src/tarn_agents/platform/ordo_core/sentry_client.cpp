#include "tarn_agents/platform/ordo_core/sentry_client.hpp"

#include "tarn_agents/platform/ordo_core/detail/close_sender.hpp"
#include "tarn_agents/platform/ordo_core/detail/internal_log.hpp"
#include "tarn_agents/platform/ordo_core/detail/sentry_envelope.hpp"
#include "tarn_agents/platform/ordo_core/sentry_frames.hpp"
#include "tarn_agents/platform/ordo_core/detail/sentry_transaction.hpp"

#include <boost/json/array.hpp>

#include <unistd.h>

#include <atomic>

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

struct SentryClient::Delivery {
  explicit Delivery(SentryClientOptions o)
      : options(std::move(o)),
        url(options.dsn.envelope_url()),
        auth(options.dsn.auth_header(SENTRY_CLIENT_NAME)),
        dsn_text(options.dsn.to_string()),
        server_name(options.send_default_pii ? std::optional<std::string>(host_name()) : std::nullopt),
        http({.timeout = options.timeout}) {}

  std::string envelope_of(Report& report) const;
  void send(std::vector<Report> batch);

  const SentryClientOptions options;
  const std::string url;
  const std::string auth;
  const std::string dsn_text;  // as envelope headers carry it
  // Read once: the host name events carry when personal data may be sent.
  const std::optional<std::string> server_name;
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> rate_limited{0};
  // Worker thread only: the connection is kept open between reports.
  bool failing = false;
  SentryRateLimits rate_limits;
  net::KeepAliveClient http;
};

SentryClient::SentryClient(SentryClientOptions options)
    : delivery_(std::make_shared<Delivery>(std::move(options))),
      worker_(std::make_unique<BatchWorker<Report>>(
          // Reports go out in bursts, one wake of the worker per burst.
          BatchWorkerOptions{
              .capacity = delivery_->options.max_queue, .max_batch = 32, .gather = std::chrono::milliseconds(100)},
          [delivery = delivery_](std::vector<Report> batch) { delivery->send(std::move(batch)); })) {
  if (delivery_->options.prepare_frame_names) ordo_core::prepare_frame_names();
}

SentryClient::~SentryClient() { close(std::chrono::seconds(2)); }

void SentryClient::close(std::chrono::milliseconds timeout) { close_sender(*worker_, delivery_->http, timeout); }

void SentryClient::cut_off(std::chrono::steady_clock::time_point at) noexcept { delivery_->http.cut_off(at); }

std::uint64_t SentryClient::sent() const noexcept { return delivery_->sent.load(); }

std::uint64_t SentryClient::rate_limited() const noexcept { return delivery_->rate_limited.load(); }

const SentryClientOptions& SentryClient::options() const noexcept { return delivery_->options; }

json::object SentryClient::base_event(std::string_view event_id) const {
  const Delivery& d = *delivery_;
  json::object event{{"event_id", event_id},
                     {"timestamp", seconds(unix_nanos_now())},
                     {"platform", "native"},
                     {"environment", d.options.environment}};
  if (d.options.release) event["release"] = *d.options.release;
  if (d.server_name) event["server_name"] = *d.server_name;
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
    // Naming the frames reads debug information: the worker has it done.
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
    if (!worker_->offer(
            Report{make_envelope(delivery_->options.dsn, item_type, payload), {}, nullptr, {}, std::nullopt, nullptr}))
      return std::nullopt;
    return id;
  } catch (...) {
    return std::nullopt;
  }
}

bool SentryClient::flush(std::chrono::milliseconds timeout) { return worker_->flush(timeout); }

std::string SentryClient::Delivery::envelope_of(Report& report) const {
  if (report.root) {
    const SentryEventBase base{options.environment, options.release, server_name};
    return make_envelope(dsn_text, "transaction", report.event_id,
                         transaction_payload(report.event_id, base, *report.root, report.children));
  }
  if (report.event) {
    // Named before the deadline of a shutdown, or sent with addresses alone.
    json::array frames = sentry_frames(report.stack, [this] { return http.cut_off_passed(); });
    if (!frames.empty()) {
      json::object& exception = (*report.event)["exception"].as_object()["values"].as_array()[0].as_object();
      exception["stacktrace"] = json::object{{"frames", std::move(frames)}};
    }
    return make_envelope(options.dsn, "event", *report.event);
  }
  return std::move(report.envelope);
}

void SentryClient::Delivery::send(std::vector<Report> batch) {
  net::Headers headers;
  headers.set("Content-Type", "application/x-sentry-envelope");
  headers.set("X-Sentry-Auth", auth);
  // One envelope per report, sent one after another on the same connection.
  for (auto& report : batch) {
    const std::string_view category = rate_limit_category(report.root ? "transaction" : "event");
    if (rate_limits.limited(category, SentryRateLimits::Clock::now())) {
      ++rate_limited;
      continue;
    }
    if (http.cut_off_passed()) continue;  // shut down: what is left is dropped
    try {
      const net::Response answer = http.post(url, envelope_of(report), headers);
      rate_limits.update(answer.status, answer.headers, SentryRateLimits::Clock::now());
      answer.raise_for_status();
      ++sent;
      failing = false;
    } catch (const std::exception& e) {
      if (!failing) internal_log_warning(std::string("Failed to send a report to Sentry: ") + e.what());
      failing = true;
    }
  }
}

}  // namespace tarn_agents::ordo_core
