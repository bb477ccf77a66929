#pragma once
// Exports finished spans to an OpenTelemetry collector over OTLP/HTTP with
// JSON bodies, in batches (many spans per request, on one kept-open
// connection), from a worker thread: ending a span only queues
// it. A full queue drops spans (counted); a failed export is logged once per
// run of failures and its batch dropped, so an absent collector costs the
// traced code nothing.

#include "tarn_agents/platform/ordo_core/batch_worker.hpp"
#include "tarn_agents/platform/ordo_core/detail/otlp_json.hpp"
#include "tarn_agents/platform/ordo_core/shared_span_processor.hpp"

#include "tarn_agents/platform/net/headers.hpp"
#include "tarn_agents/platform/net/keep_alive_client.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tarn_agents::ordo_core {

struct OtlpExporterOptions {
  // The collector's traces address, "http://localhost:4318/v1/traces" by default.
  std::string endpoint = "http://localhost:4318/v1/traces";
  net::Headers headers;
  OtlpResource resource;
  std::size_t max_queue = 2048;
  std::size_t max_batch = 512;
  // How long a batch that is not full waits for more spans before it goes.
  std::chrono::milliseconds schedule_delay{500};
  std::chrono::milliseconds timeout = std::chrono::seconds(2);  // per request; shutdown cuts it short
};

// The endpoint from the standard variables: OTEL_EXPORTER_OTLP_TRACES_ENDPOINT
// as it stands, else OTEL_EXPORTER_OTLP_ENDPOINT with "/v1/traces" appended,
// else the default above.
std::string otlp_traces_endpoint_from_env();

class OtlpSpanExporter : public SharedSpanProcessor {
 public:
  explicit OtlpSpanExporter(OtlpExporterOptions options);
  ~OtlpSpanExporter() override;  // closes within two seconds; at once when closed already

  void on_end_shared(const FinishedSpan& span) override;
  bool force_flush(std::chrono::milliseconds timeout) override;
  void close(std::chrono::milliseconds timeout) override;
  void cut_off(std::chrono::steady_clock::time_point at) override;

  std::uint64_t dropped() const { return worker_->dropped(); }
  std::uint64_t exported() const noexcept;
  const std::string& endpoint() const noexcept;

 private:
  // What the worker uses to export, co-owned by the worker (batch_worker.hpp).
  struct Delivery;

  std::shared_ptr<Delivery> delivery_;
  std::unique_ptr<BatchWorker<FinishedSpan>> worker_;
};

}  // namespace tarn_agents::ordo_core
