#pragma once
// The payload of a Sentry transaction: a local root span and the spans
// under it, written straight to JSON text (one pass, no intermediate JSON
// values), as the worker does for every traced request.

#include "tarn_agents/platform/ordo_core/shared_span_processor.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::ordo_core {

// What every event of a client carries.
struct SentryEventBase {
  std::string_view environment;
  const std::optional<std::string>& release;
  const std::optional<std::string>& server_name;  // only when personal data may be sent
};

std::string transaction_payload(std::string_view event_id, const SentryEventBase& base, const SpanData& root,
                                const std::vector<FinishedSpan>& children);

// Sentry's name for how a span ended ("ok", "not_found", "invalid_argument",
// "internal_error") and for what it was ("http.server", "gen_ai.chat",
// "function").
const char* sentry_status(const SpanData& span);
std::string sentry_op(const SpanData& span);

}  // namespace tarn_agents::ordo_core
