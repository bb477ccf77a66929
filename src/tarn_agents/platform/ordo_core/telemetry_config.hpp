#pragma once
// The configuration records of the telemetry set-up. Built by the caller
// and read once by init_telemetry, which validates them.
//
//   TelemetryConfig config{.sentry_config = {
//       .dsn = "https://key@host/1", .traces_sampler = [](const auto&) { return 1.0; },
//       .environment = "production", .release = "app@1.0+7", .send_default_pii = true,
//       .open_telemetry_config = OpenTelemetryConfig{.use_langchain = true, .fastapi_config = FastAPIConfig(app)}}};
//   init_telemetry(config);

#include "tarn_agents/platform/ordo_core/tracer.hpp"

#include "tarn_agents/platform/net/web_application.hpp"

#include <optional>
#include <string>

namespace tarn_agents::ordo_core {

// The web application whose requests are traced.
struct FastAPIConfig {
  explicit FastAPIConfig(net::WebApplication& app) : app(&app) {}
  net::WebApplication* app;
};

struct OpenTelemetryConfig {
  // Trace the model and tool calls of agents (ModelCallSpan); spans of
  // the instrumented agent operations are made either way.
  bool use_langchain = false;
  std::optional<FastAPIConfig> fastapi_config{};
  // Where spans go; the standard OTEL_EXPORTER_OTLP_* variables, else the
  // local collector's default address.
  std::string endpoint = default_endpoint();
  std::string service_name = default_service_name();

  static std::string default_endpoint();
  // OTEL_SERVICE_NAME, else "tarn_agents".
  static std::string default_service_name();
};

struct SentryConfig {
  std::string dsn;
  // The rate at which traces are sampled; none samples nothing.
  TracesSampler traces_sampler{};
  std::string environment;
  std::optional<std::string> release{};
  bool send_default_pii = false;
  // With it, spans are also exported to an OpenTelemetry collector and the
  // configured web application is traced.
  std::optional<OpenTelemetryConfig> open_telemetry_config{};
};

struct TelemetryConfig {
  SentryConfig sentry_config;
};

}  // namespace tarn_agents::ordo_core
