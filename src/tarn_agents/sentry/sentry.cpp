#include "tarn_agents/sentry/sentry.hpp"

#include "tarn_agents/agent/base_agent.hpp"
#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/logging/logger_manager.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include "tarn_agents/platform/ordo_core/telemetry.hpp"

#include <algorithm>
#include <exception>

namespace tarn_agents {

namespace {

logkit::Logger& logger() {
  static logkit::Logger& log = LoggerManager().get_logger("tarn_agents.sentry.sentry");
  return log;
}

bool is_operation(ordo_core::MemberKind kind) {
  using ordo_core::MemberKind;
  return kind == MemberKind::function || kind == MemberKind::class_method || kind == MemberKind::static_method ||
         kind == MemberKind::coroutine_function;
}

ordo_core::SentryConfig sentry_config(const TelemetrySettings& settings) {
  ordo_core::SentryConfig config;
  config.dsn = settings.SENTRY_DSN.value_or("");
  config.traces_sampler = traces_sampler<boost::json::object>;
  config.environment = settings.SENTRY_ENVIRONMENT;
  config.release = settings.release();
  config.send_default_pii = true;
  return config;
}

}  // namespace

const TelemetryBackend& TelemetryBackend::standard() {
  static const TelemetryBackend backend{
      ordo_core::init_telemetry,
      [](const std::vector<const ordo_core::Operation*>& methods) {
        ordo_core::ORDOFunctionsInstrumentor().instrument(methods);
      }};
  return backend;
}

const std::vector<InstrumentedClass>& CLASSES_TO_INSTRUMENT() {
  static const std::vector<InstrumentedClass> classes{
      {"BaseAgent", &BaseAgent::class_members},
      {"LangGraphAgent", &LangGraphAgent::class_members},
      {"LangChainAgent", &LangChainAgent::class_members},
      {"GoogleADKAgent", &GoogleADKAgent::class_members},
  };
  return classes;
}

std::vector<const ordo_core::Operation*> get_all_methods(const ordo_core::ClassMembers& members) {
  std::vector<const ordo_core::ClassMember*> sorted;
  for (const auto& member : members) sorted.push_back(&member);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  std::vector<const ordo_core::Operation*> out;
  for (const auto* member : sorted) {
    if (member->name.starts_with("_") || !is_operation(member->kind)) continue;
    out.push_back(member->operation);
  }
  return out;
}

void setup_telemetry(net::WebApplication& app, const TelemetrySettings& settings, const TelemetryBackend& backend) {
  if (!settings.sentry_enabled()) {
    logger().warning("Warning: SENTRY_DSN not set. Sentry will not be enabled.");
    return;
  }
  if (settings.USE_OPENTELEMETRY) {
    setup_sentry_with_open_telemetry(app, settings, backend);
  } else {
    setup_sentry_only(settings, backend);
  }
  instrument_ordo_functions(backend);
}

void setup_sentry_with_open_telemetry(net::WebApplication& app, const TelemetrySettings& settings,
                                      const TelemetryBackend& backend) {
  try {
    ordo_core::FastAPIConfig fastapi_config(app);
    ordo_core::OpenTelemetryConfig open_telemetry_config{.use_langchain = true, .fastapi_config = fastapi_config};
    ordo_core::SentryConfig config = sentry_config(settings);
    config.open_telemetry_config = std::move(open_telemetry_config);
    ordo_core::TelemetryConfig telemetry_config{.sentry_config = std::move(config)};
    backend.init_telemetry(telemetry_config);
    logger().info("Telemetry initialized with OpenTelemetry for environment: " + settings.SENTRY_ENVIRONMENT);
  } catch (...) {
    logger().error("Failed to initialize telemetry with OpenTelemetry: " +
                   common::exception_message(std::current_exception()));
  }
}

void setup_sentry_only(const TelemetrySettings& settings, const TelemetryBackend& backend) {
  try {
    ordo_core::TelemetryConfig telemetry_config{.sentry_config = sentry_config(settings)};
    backend.init_telemetry(telemetry_config);
    logger().info("Telemetry initialized with Sentry only for environment: " + settings.SENTRY_ENVIRONMENT);
  } catch (...) {
    logger().error("Failed to initialize telemetry with Sentry only: " +
                   common::exception_message(std::current_exception()));
  }
}

void instrument_ordo_functions(const TelemetryBackend& backend) {
  if (!backend.instrument) return;
  std::vector<const ordo_core::Operation*> methods;
  for (const auto& cls : CLASSES_TO_INSTRUMENT()) {
    for (const auto* method : get_all_methods(cls.members())) methods.push_back(method);
  }
  backend.instrument(methods);
}

}  // namespace tarn_agents
