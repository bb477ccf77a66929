#include "tarn_agents/platform/ordo_core/detail/otlp_exporter.hpp"

#include "tarn_agents/platform/ordo_core/detail/internal_log.hpp"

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

OtlpSpanExporter::OtlpSpanExporter(OtlpExporterOptions options)
    : options_(std::move(options)),
      http_({.timeout = options_.timeout}),
      worker_(std::make_unique<BatchWorker<FinishedSpan>>(
          BatchWorkerOptions{
              .capacity = options_.max_queue, .max_batch = options_.max_batch, .gather = options_.schedule_delay},
          [this](std::vector<FinishedSpan> batch) { export_batch(batch); })) {}

OtlpSpanExporter::~OtlpSpanExporter() { worker_.reset(); }

void OtlpSpanExporter::on_end_shared(const FinishedSpan& span) { worker_->offer(span); }

bool OtlpSpanExporter::force_flush(std::chrono::milliseconds timeout) { return worker_->flush(timeout); }

void OtlpSpanExporter::cut_off(std::chrono::steady_clock::time_point at) { http_.cut_off(at); }

void OtlpSpanExporter::export_batch(const std::vector<FinishedSpan>& batch) {
  if (http_.cut_off_passed()) return;  // shut down: dropped
  const std::string body = otlp_traces_text(batch, options_.resource);
  net::Headers headers = options_.headers;
  headers.set("Content-Type", "application/json");
  try {
    http_.post(options_.endpoint, body, headers).raise_for_status();
    exported_ += batch.size();
    failing_ = false;
  } catch (const std::exception& e) {
    if (!failing_) internal_log_warning(std::string("Failed to export spans to ") + options_.endpoint + ": " + e.what());
    failing_ = true;
  }
}

}  // namespace tarn_agents::ordo_core
