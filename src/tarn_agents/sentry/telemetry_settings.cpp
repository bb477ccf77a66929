#include "tarn_agents/sentry/telemetry_settings.hpp"

#include "tarn_agents/utils/env_file.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tarn_agents {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::string TelemetrySettings::release() const {
  return SENTRY_PROJECT.value_or("None") + "@" + VERSION_NUMBER + "+" + BUILD_NUMBER;
}

TelemetrySettings TelemetrySettings::from_environment() {
  TelemetrySettings settings;
  settings.SENTRY_DSN = env("SENTRY_DSN");
  settings.SENTRY_ENVIRONMENT = env("SENTRY_ENVIRONMENT").value_or("development");
  settings.SENTRY_PROJECT = env("SENTRY_PROJECT");
  settings.VERSION_NUMBER = env("VERSION_NUMBER").value_or("0.0.0");
  settings.BUILD_NUMBER = env("BUILD_NUMBER").value_or("0");
  settings.USE_OPENTELEMETRY = lower(env("USE_OPENTELEMETRY").value_or("true")) == "true";
  return settings;
}

const TelemetrySettings& telemetry_settings() {
  static const TelemetrySettings settings = [] {
    try {
      load_dotenv(find_dotenv(), false);
    } catch (...) {
      // An unreadable file leaves the environment as it is.
    }
    return TelemetrySettings::from_environment();
  }();
  return settings;
}

}  // namespace tarn_agents
