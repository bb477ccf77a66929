#include "tarn_agents/platform/ordo_core/error_reporting.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

#include "tarn_agents/platform/logging/log_record.hpp"

#include "tarn_agents/platform/common/fork_safe_mutex.hpp"

#include <mutex>

namespace tarn_agents::ordo_core {

namespace {

// Never destroyed: threads may report while the process exits.
struct InstalledClient {
  common::ForkSafeMutex mutex;
  std::shared_ptr<SentryClient> client;
};

InstalledClient& installed_client() {
  static common::NoDestructor<InstalledClient> state;
  return *state;
}

}  // namespace

std::shared_ptr<SentryClient> installed_sentry_client() {
  const common::ForkSafeMutex::ReadGuard reading(installed_client().mutex);
  return installed_client().client;
}

void install_sentry_client(std::shared_ptr<SentryClient> next) {
  std::shared_ptr<SentryClient> previous;
  {
    std::lock_guard lock(installed_client().mutex);
    previous = std::exchange(installed_client().client, std::move(next));
  }
  // The replaced client (if this was its last owner) closes outside the
  // lock; shutdown closed it already, so that returns at once.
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
