#include "tarn_agents/platform/ordo_core/detail/otlp_exporter.hpp"

#include "tarn_agents/platform/ordo_core/detail/close_sender.hpp"
#include "tarn_agents/platform/ordo_core/detail/internal_log.hpp"

#include <atomic>
#include <cstdlib>

namespace tarn_agents::ordo_core {

std::string otlp_traces_endpoint_from_env() {
  const char* traces = std::getenv("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT");
  if (traces && *traces) return traces;
  const char* base = std::getenv("OTEL_EXPORTER_OTLP_ENDPOINT");
  if (base && *base) {
    std::string url = base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + "/v1/traces";
  }
  return OtlpExporterOptions{}.endpoint;
}

struct OtlpSpanExporter::Delivery {
  explicit Delivery(OtlpExporterOptions o) : options(std::move(o)), http({.timeout = options.timeout}) {}

  void export_batch(const std::vector<FinishedSpan>& batch);

  const OtlpExporterOptions options;
  std::atomic<std::uint64_t> exported{0};
  // Worker thread only: the connection is kept open between batches.
  bool failing = false;
  net::KeepAliveClient http;
};

OtlpSpanExporter::OtlpSpanExporter(OtlpExporterOptions options)
    : delivery_(std::make_shared<Delivery>(std::move(options))),
      worker_(std::make_unique<BatchWorker<FinishedSpan>>(
          BatchWorkerOptions{.capacity = delivery_->options.max_queue,
                             .max_batch = delivery_->options.max_batch,
                             .gather = delivery_->options.schedule_delay},
          [delivery = delivery_](std::vector<FinishedSpan> batch) { delivery->export_batch(batch); })) {}

OtlpSpanExporter::~OtlpSpanExporter() { close(std::chrono::seconds(2)); }

void OtlpSpanExporter::on_end_shared(const FinishedSpan& span) { worker_->offer(span); }

bool OtlpSpanExporter::force_flush(std::chrono::milliseconds timeout) { return worker_->flush(timeout); }

void OtlpSpanExporter::close(std::chrono::milliseconds timeout) {
  close_sender(*worker_, delivery_->http, timeout);
}

void OtlpSpanExporter::cut_off(std::chrono::steady_clock::time_point at) { delivery_->http.cut_off(at); }

std::uint64_t OtlpSpanExporter::exported() const noexcept { return delivery_->exported.load(); }

const std::string& OtlpSpanExporter::endpoint() const noexcept { return delivery_->options.endpoint; }

void OtlpSpanExporter::Delivery::export_batch(const std::vector<FinishedSpan>& batch) {
  if (http.cut_off_passed()) return;  // shut down: dropped
  const std::string body = otlp_traces_text(batch, options.resource);
  net::Headers headers = options.headers;
  headers.set("Content-Type", "application/json");
  try {
    http.post(options.endpoint, body, headers).raise_for_status();
    exported += batch.size();
    failing = false;
  } catch (const std::exception& e) {
    if (!failing) internal_log_warning(std::string("Failed to export spans to ") + options.endpoint + ": " + e.what());
    failing = true;
  }
}

}  // namespace tarn_agents::ordo_core
