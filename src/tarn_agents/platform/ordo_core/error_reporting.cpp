#include "tarn_agents/platform/ordo_core/error_reporting.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/published.hpp"

#include "tarn_agents/platform/logging/log_record.hpp"

namespace tarn_agents::ordo_core {

namespace {

// Read without a lock; never destroyed: threads may report while the
// process exits.
common::Published<std::shared_ptr<SentryClient>>& installed_client() {
  static common::NoDestructor<common::Published<std::shared_ptr<SentryClient>>> client;
  return *client;
}

}  // namespace

std::shared_ptr<SentryClient> installed_sentry_client() {
  const common::ReadSection reading;
  return installed_client().read(reading);
}

void install_sentry_client(std::shared_ptr<SentryClient> next) {
  // The replaced client (if this was its last owner) closes once no reader
  // holds it, under no lock; shutdown closed it already, so that returns at
  // once.
  installed_client().replace(std::move(next));
}

std::optional<std::string> report_exception(std::exception_ptr error, std::string_view logger,
                                            const std::optional<SpanContext>& trace) {
  try {
    auto sentry = installed_sentry_client();
    if (!sentry || !error) return std::nullopt;
    auto info = logkit::ExcInfo::capture(error);
    if (!info) return std::nullopt;
    return sentry->capture_exception(info->type_name, info->message, capture_stack(), logger, trace);
  } catch (...) {
    return std::nullopt;
  }
}

std::string exception_type_name(std::exception_ptr error) {
  try {
    auto info = logkit::ExcInfo::capture(error);
    return info ? info->type_name : std::string();
  } catch (...) {
    return {};
  }
}

}  // namespace tarn_agents::ordo_core
