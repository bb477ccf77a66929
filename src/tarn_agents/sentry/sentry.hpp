#pragma once
// Telemetry set-up for an application that serves agents: one call switches
// on error monitoring with Sentry and, by default, tracing with
// OpenTelemetry (the web application's requests and the agents' public
// operations), from the settings of telemetry_settings.hpp.
//
//   net::WebApplication app = to_a2a(agent, card);
//   setup_telemetry(app);      // before the application is mounted
//   app.mount(server);
//
// Initialisation is best effort: its failures are logged and the
// application runs without telemetry. A failure while instrumenting the
// agents' operations reaches the caller.

#include "tarn_agents/sentry/telemetry_settings.hpp"

#include "tarn_agents/platform/net/web_application.hpp"
#include "tarn_agents/platform/ordo_core/operation.hpp"
#include "tarn_agents/platform/ordo_core/telemetry_config.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tarn_agents {

// What the set-up calls to start telemetry and to trace operations.
struct TelemetryBackend {
  std::function<void(const ordo_core::TelemetryConfig&)> init_telemetry;
  // Hands the operations to a new instrumentor; empty when no instrumentor
  // is available (nothing is instrumented then).
  std::function<void(const std::vector<const ordo_core::Operation*>& methods)> instrument;

  // ordo_core's init_telemetry and ORDOFunctionsInstrumentor.
  static const TelemetryBackend& standard();
};

// An agent class whose public operations are traced.
struct InstrumentedClass {
  std::string name;
  const ordo_core::ClassMembers& (*members)();
};

// BaseAgent, LangGraphAgent, LangChainAgent, GoogleADKAgent, in this order.
const std::vector<InstrumentedClass>& CLASSES_TO_INSTRUMENT();

// Samples every transaction: 1.0 whatever it is given.
template <class... Args>
double traces_sampler(const Args&...) {
  return 1.0;
}

// The public operations among `members`, sorted by name: members whose name
// begins with "_" are left out, and so are properties, data and nested
// classes.
std::vector<const ordo_core::Operation*> get_all_methods(const ordo_core::ClassMembers& members);

template <class Class>
std::vector<const ordo_core::Operation*> get_all_methods() {
  return get_all_methods(Class::class_members());
}

// Nothing when SENTRY_DSN is absent or empty (a warning is logged); else one
// of the two variants below (with OpenTelemetry when USE_OPENTELEMETRY), then
// instrument_ordo_functions, also after a failed initialisation.
void setup_telemetry(net::WebApplication& app, const TelemetrySettings& settings = telemetry_settings(),
                     const TelemetryBackend& backend = TelemetryBackend::standard());

// Error monitoring with tracing of `app`; failures logged, never thrown.
void setup_sentry_with_open_telemetry(net::WebApplication& app,
                                      const TelemetrySettings& settings = telemetry_settings(),
                                      const TelemetryBackend& backend = TelemetryBackend::standard());

// Error monitoring without OpenTelemetry; failures logged, never thrown.
void setup_sentry_only(const TelemetrySettings& settings = telemetry_settings(),
                       const TelemetryBackend& backend = TelemetryBackend::standard());

// Hands the public operations of every class of CLASSES_TO_INSTRUMENT, in
// list order (an operation that several classes have is listed once per
// class), to the backend's instrumentor. Its failures reach the caller.
void instrument_ordo_functions(const TelemetryBackend& backend = TelemetryBackend::standard());

}  // namespace tarn_agents
