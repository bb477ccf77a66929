#pragma once
// Error monitoring of log output: a handler for the root logger that reports
// every record at ERROR or above as a Sentry event (an exception event when
// the record carries one, else a message event), tagged with the current
// trace. Records of telemetry's own logger are never reported.
//
// The handler does not keep the client alive: a thread that still holds the
// handler (a logger's copy of its handler list, the Sentry worker's own
// among them) must never be the one to let go of the client last.

#include "tarn_agents/platform/ordo_core/sentry_client.hpp"

#include "tarn_agents/platform/logging/handler.hpp"

#include <memory>

namespace tarn_agents::ordo_core {

class SentryLoggingHandler : public logkit::Handler {
 public:
  explicit SentryLoggingHandler(std::shared_ptr<SentryClient> client);

 protected:
  void emit(logkit::LogRecord& record) override;

 private:
  std::weak_ptr<SentryClient> client_;
};

}  // namespace tarn_agents::ordo_core
