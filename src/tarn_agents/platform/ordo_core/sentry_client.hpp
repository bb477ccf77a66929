#pragma once
// A Sentry client: error events and transactions sent as envelopes to the
// DSN's project, from a bounded queue on a worker thread. Capturing never
// blocks and never throws: a full queue drops the report (counted), a slow
// or absent server delays only the worker. The rate limits the server
// announces are honoured per category (sentry_rate_limits.hpp): a report of
// a limited category is held back, not sent, and counted.
//
//   SentryClient client({.dsn = SentryDsn::parse(dsn), .environment = "production", .release = "app@1.0+7"});
//   client.capture_exception("ValueError", "bad input", capture_stack());
//   client.flush(std::chrono::seconds(2));

#include "tarn_agents/platform/ordo_core/batch_worker.hpp"
#include "tarn_agents/platform/ordo_core/sentry_dsn.hpp"
#include "tarn_agents/platform/ordo_core/sentry_frames.hpp"
#include "tarn_agents/platform/ordo_core/sentry_rate_limits.hpp"
#include "tarn_agents/platform/ordo_core/shared_span_processor.hpp"

#include "tarn_agents/platform/net/keep_alive_client.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::ordo_core {

inline constexpr std::string_view SENTRY_CLIENT_NAME = "tarn_agents.ordo_core/1.0";

struct SentryClientOptions {
  SentryDsn dsn;
  std::string environment;
  std::optional<std::string> release;
  // Whether events may carry personal data (the server's host name).
  bool send_default_pii = false;
  std::size_t max_queue = 1000;
  std::chrono::milliseconds timeout = std::chrono::seconds(2);  // per request; shutdown cuts it short
  // Whether the debug information frames are named from is read as soon
  // as the client is made (once for the process: sentry_frames.hpp), rather
  // than for the first error event: that one may be reported just before
  // exit, and the reading would take most of the exit flush's limit.
  // init_telemetry sets it.
  bool prepare_frame_names = false;
};

class SentryClient {
 public:
  explicit SentryClient(SentryClientOptions options);
  ~SentryClient();  // closes within two seconds; at once when closed already
  SentryClient(const SentryClient&) = delete;
  SentryClient& operator=(const SentryClient&) = delete;

  // An error event with one exception ("type", "value", and the frames of
  // `stack`, named when the worker sends it); `logger` names where it was
  // seen. Returns the event id, or nothing when dropped.
  std::optional<std::string> capture_exception(std::string_view type, std::string_view value,
                                               StackAddresses stack = nullptr, std::string_view logger = {},
                                               const std::optional<SpanContext>& trace = std::nullopt);
  // A message event at `level` ("error", "warning", "info").
  std::optional<std::string> capture_message(std::string_view message, std::string_view level,
                                             std::string_view logger = {},
                                             const std::optional<SpanContext>& trace = std::nullopt);
  // A transaction: the local root span and the spans under it. Only queued
  // here: the worker writes it out.
  std::optional<std::string> capture_transaction(FinishedSpan root, std::vector<FinishedSpan> children);

  bool flush(std::chrono::milliseconds timeout);
  // Delivers what is queued within the limit, then stops: nothing is sent
  // past it, what is left is dropped, later reports are refused (counted as
  // dropped), and the worker thread has ended. A close after a close
  // returns at once, so whoever lets go of the client last waits for
  // nothing (shutdown closes it first).
  void close(std::chrono::milliseconds timeout);
  // Nothing is sent past `at`; what is pending then is dropped (shutdown).
  void cut_off(std::chrono::steady_clock::time_point at) noexcept;
  std::uint64_t dropped() const { return worker_->dropped(); }
  std::uint64_t sent() const noexcept;
  // Reports held back because the server limited their category.
  std::uint64_t rate_limited() const noexcept;
  const SentryClientOptions& options() const noexcept;

 private:
  // An envelope ready to send, an exception event whose frames the worker
  // names first, or a transaction (a root) the worker writes out first.
  struct Report {
    std::string envelope;
    std::string event_id;
    FinishedSpan root;
    std::vector<FinishedSpan> children;
    std::optional<boost::json::object> event;
    StackAddresses stack;
  };
  // What the worker uses to send (settings, connection, counters), co-owned
  // by the worker, so that a worker left to end on its own thread still has
  // it (batch_worker.hpp).
  struct Delivery;

  boost::json::object base_event(std::string_view event_id) const;
  std::optional<std::string> enqueue(std::string_view item_type, boost::json::object payload);

  std::shared_ptr<Delivery> delivery_;
  std::unique_ptr<BatchWorker<Report>> worker_;
};

}  // namespace tarn_agents::ordo_core
