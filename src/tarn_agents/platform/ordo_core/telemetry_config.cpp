#include "tarn_agents/platform/ordo_core/telemetry_config.hpp"

#include "tarn_agents/platform/ordo_core/detail/otlp_exporter.hpp"

#include <cstdlib>

namespace tarn_agents::ordo_core {

std::string OpenTelemetryConfig::default_endpoint() { return otlp_traces_endpoint_from_env(); }

std::string OpenTelemetryConfig::default_service_name() {
  const char* name = std::getenv("OTEL_SERVICE_NAME");
  return name && *name ? name : "tarn_agents";
}

}  // namespace tarn_agents::ordo_core
