#include "tarn_agents/platform/ordo_core/telemetry.hpp"

#include "tarn_agents/platform/ordo_core/error_reporting.hpp"
#include "tarn_agents/platform/ordo_core/model_call_span.hpp"
#include "tarn_agents/platform/ordo_core/detail/flush_all.hpp"
#include "tarn_agents/platform/ordo_core/detail/internal_log.hpp"
#include "tarn_agents/platform/ordo_core/detail/otlp_exporter.hpp"
#include "tarn_agents/platform/ordo_core/detail/sentry_logging_handler.hpp"
#include "tarn_agents/platform/ordo_core/detail/sentry_span_processor.hpp"
#include "tarn_agents/platform/ordo_core/detail/server_instrumentation.hpp"

#include "tarn_agents/platform/aio/exit_handler.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/published.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/net/keep_alive_client.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <mutex>

namespace tarn_agents::ordo_core {

namespace {

// The logging handler telemetry installed; never destroyed, as threads may
// report while the process exits. Only set-up and shut-down change it.
common::Published<logkit::HandlerPtr>& installed_logging_handler() {
  static common::NoDestructor<common::Published<logkit::HandlerPtr>> handler;
  return *handler;
}

logkit::HandlerPtr take_logging_handler() {
  logkit::HandlerPtr taken;
  installed_logging_handler().change([&](const logkit::HandlerPtr& now) -> std::optional<logkit::HandlerPtr> {
    taken = now;
    if (!now) return std::nullopt;
    return logkit::HandlerPtr{};
  });
  return taken;
}

void flush_at_exit() { shutdown_telemetry(EXIT_FLUSH_TIMEOUT); }

// The exit flush still sends over TLS. OpenSSL's state is left to the
// process (aio asks for no exit clean-up when it is loaded); should OpenSSL
// have registered its clean-up all the same (the application used it
// first), it did so before this hook, and the hooks' reverse order runs the
// flush first: the hook is registered as the process's own
// (aio/exit_handler.hpp), not as the library's, which glibc would run after
// every hook the application registered.
//
// Likewise what a sender makes on first use when its request fails at the
// flush's deadline (the failure's text names the request, through Boost.URL,
// whose error categories are function-local statics with destructors):
// made before the hook, they are destroyed after the flush, not before it
// (exit() destroys statics and runs hooks in the reverse order of their
// making). That path is walked once here, on a client already cut off.
void walk_a_failed_send() {
  net::KeepAliveClient client;
  client.cut_off(std::chrono::steady_clock::now());
  try {
    client.post("http://localhost/", "", {});
  } catch (const std::exception&) {
  }
}

void register_exit_flush() {
  walk_a_failed_send();
  if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1)
    internal_log_warning("OpenSSL could not be initialized: reports over https will fail");
  unsigned char byte = 0;
  (void)RAND_bytes(&byte, 1);
  if (!aio::run_at_exit(flush_at_exit))
    internal_log_warning("No memory for the exit flush: reports pending at exit are lost");
}

std::shared_ptr<Tracer> make_tracer(const SentryConfig& config, const std::shared_ptr<SentryClient>& client) {
  // Both keep the spans until they send them: they share one copy of each.
  std::vector<std::shared_ptr<SharedSpanProcessor>> processors;
  processors.push_back(std::make_shared<SentrySpanProcessor>(client));
  if (const auto& otel = config.open_telemetry_config) {
    OtlpExporterOptions options;
    options.endpoint = otel->endpoint;
    options.resource.service_name = otel->service_name;
    processors.push_back(std::make_shared<OtlpSpanExporter>(std::move(options)));
  }
  std::vector<std::shared_ptr<SpanProcessor>> fan_out{std::make_shared<SpanFanOut>(std::move(processors))};
  return std::make_shared<Tracer>(std::move(fan_out), config.traces_sampler);
}

}  // namespace

void init_telemetry(const TelemetryConfig& config) {
  const SentryConfig& sentry = config.sentry_config;
  if (sentry.dsn.empty()) throw common::ValueError("sentry_config.dsn: must not be empty");
  SentryDsn dsn = SentryDsn::parse(sentry.dsn);
  if (sentry.open_telemetry_config && sentry.open_telemetry_config->endpoint.empty())
    throw common::ValueError("open_telemetry_config.endpoint: must not be empty");

  auto client = std::make_shared<SentryClient>(SentryClientOptions{.dsn = std::move(dsn),
                                                                   .environment = sentry.environment,
                                                                   .release = sentry.release,
                                                                   .send_default_pii = sentry.send_default_pii,
                                                                   .prepare_frame_names = true});
  auto tracer = make_tracer(sentry, client);
  auto handler = std::make_shared<SentryLoggingHandler>(client);

  shutdown_telemetry(EXIT_FLUSH_TIMEOUT);  // a previous set-up's reports go out first
  install_sentry_client(client);
  install_tracer(tracer);
  set_model_call_tracing(sentry.open_telemetry_config && sentry.open_telemetry_config->use_langchain);
  installed_logging_handler().replace(handler);
  logkit::root_logger().add_handler(handler);
  // Every web application's requests are traced and their failures
  // reported, with or without OpenTelemetry, handed over or not.
  instrument_every_web_application(true);
  if (sentry.open_telemetry_config && sentry.open_telemetry_config->fastapi_config)
    instrument_web_application(*sentry.open_telemetry_config->fastapi_config->app);

  static std::once_flag exit_hook;
  std::call_once(exit_hook, register_exit_flush);
}

bool flush_telemetry(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool all = true;
  if (auto tracer = current_tracer()) all = tracer->force_flush(timeout) && all;
  if (auto client = installed_sentry_client()) all = client->flush(time_left(deadline)) && all;
  return all;
}

void shutdown_telemetry(std::chrono::milliseconds timeout) {
  // Every sender stops at the one deadline: a hanging backend cannot make
  // each pending report wait out a time-out of its own.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto tracer = current_tracer();
  const auto client = installed_sentry_client();
  if (tracer) tracer->cut_off(deadline);
  if (client) client->cut_off(deadline);
  // Closed here, outside any lock, before any owner is let go: once closed
  // their workers have ended, so whoever lets go of them last (a thread
  // still holding the logging handler or a span) waits for nothing, and no
  // worker is ever left to end itself.
  if (tracer) tracer->close(time_left(deadline));
  if (client) client->close(time_left(deadline));
  const logkit::HandlerPtr handler = take_logging_handler();
  install_tracer(nullptr);
  set_model_call_tracing(false);
  install_sentry_client(nullptr);
  if (handler) logkit::root_logger().remove_handler(handler);
  instrument_every_web_application(false);
}

}  // namespace tarn_agents::ordo_core
