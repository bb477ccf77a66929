#pragma once
// The telemetry settings, read from the environment once, when first asked
// for, after the local ".env" file was loaded without replacing variables
// already set. A default applies only to an absent variable: one set to the
// empty text keeps the empty text.

#include <optional>
#include <string>

namespace tarn_agents {

struct TelemetrySettings {
  std::optional<std::string> SENTRY_DSN;   // absent or empty: telemetry off
  std::string SENTRY_ENVIRONMENT;          // "development" when absent
  std::optional<std::string> SENTRY_PROJECT;
  std::string VERSION_NUMBER;              // "0.0.0" when absent
  std::string BUILD_NUMBER;                // "0" when absent
  bool USE_OPENTELEMETRY = true;           // the variable (default "true"), lower-cased, equals "true"

  // "{SENTRY_PROJECT}@{VERSION_NUMBER}+{BUILD_NUMBER}", an absent project written "None".
  std::string release() const;
  bool sentry_enabled() const noexcept { return SENTRY_DSN && !SENTRY_DSN->empty(); }

  // The settings as the environment holds them now (no file is loaded).
  static TelemetrySettings from_environment();
};

// Loads the local ".env" file (no override) and reads the settings, the first
// time only; later changes of the environment have no effect.
const TelemetrySettings& telemetry_settings();

}  // namespace tarn_agents
