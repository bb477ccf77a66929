#include "tarn_agents/platform/ordo_core/detail/sentry_logging_handler.hpp"

#include "tarn_agents/platform/ordo_core/sentry_frames.hpp"
#include "tarn_agents/platform/ordo_core/detail/internal_log.hpp"
#include "tarn_agents/platform/ordo_core/tracer.hpp"

#include "tarn_agents/platform/logging/level.hpp"

namespace tarn_agents::ordo_core {

SentryLoggingHandler::SentryLoggingHandler(std::shared_ptr<SentryClient> client)
    : logkit::Handler(logkit::ERROR), client_(std::move(client)) {}

void SentryLoggingHandler::emit(logkit::LogRecord& record) {
  if (record.name == INTERNAL_LOGGER_NAME) return;
  const auto client = client_.lock();
  if (!client) return;  // telemetry was shut down
  std::optional<SpanContext> trace;
  if (auto span = current_span()) trace = span->context();
  if (record.exc_info) {
    const auto& info = *record.exc_info;
    const std::string value = info.message.empty() ? record.msg : info.message;
    client->capture_exception(info.type_name, value, capture_stack(), record.name, trace);
    return;
  }
  client->capture_message(record.msg, record.levelno >= logkit::CRITICAL ? "fatal" : "error", record.name, trace);
}

}  // namespace tarn_agents::ordo_core
