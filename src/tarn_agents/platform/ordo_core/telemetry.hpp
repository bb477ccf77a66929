#pragma once
// Starting telemetry: error monitoring with Sentry (error log records,
// unhandled request errors and traces sent as envelopes to the DSN's
// project) and, with an OpenTelemetry configuration, spans exported over
// OTLP/HTTP and the web application's requests traced. Reports leave on
// worker threads; at exit what is pending is flushed for at most
// EXIT_FLUSH_TIMEOUT.
//
// A second init_telemetry replaces the first (its pending reports are
// flushed first).

#include "tarn_agents/platform/ordo_core/telemetry_config.hpp"

#include <chrono>

namespace tarn_agents::ordo_core {

inline constexpr std::chrono::milliseconds EXIT_FLUSH_TIMEOUT{2000};

// common::ValueError naming the field for a configuration that cannot work
// (an empty or malformed DSN).
void init_telemetry(const TelemetryConfig& config);

// Flushes within the limit, then switches telemetry off; the limit bounds
// the whole of it (a report still on its way then is given up, and what is
// still queued dropped), however many reports wait for a slow or dead
// backend. Safe to call when telemetry never started.
void shutdown_telemetry(std::chrono::milliseconds timeout = EXIT_FLUSH_TIMEOUT);

// Delivers what is pending within the limit; true when all was delivered.
bool flush_telemetry(std::chrono::milliseconds timeout);

}  // namespace tarn_agents::ordo_core
