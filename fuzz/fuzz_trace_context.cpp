// The readers of a peer's trace context and of a DSN: any text is either
// refused (nothing, or a ValueError for a DSN) or read into a value that
// writes back as text which reads again into the same value.

#include "fuzz_check.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/ordo_core/sentry_dsn.hpp"
#include "tarn_agents/platform/ordo_core/span.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common = tarn_agents::common;
namespace ordo_core = tarn_agents::ordo_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto context = ordo_core::parse_traceparent(text)) {
    const std::string written = ordo_core::format_traceparent(*context);
    auto again = ordo_core::parse_traceparent(written);
    if (!again || again->trace_id != context->trace_id || again->span_id != context->span_id ||
        again->sampled != context->sampled)
      fuzz::broken("a traceparent does not survive writing and reading", written);
  }

  try {
    auto dsn = ordo_core::SentryDsn::parse(text);
    const std::string written = dsn.to_string();
    auto again = ordo_core::SentryDsn::parse(written);
    if (again.envelope_url() != dsn.envelope_url() || again.public_key != dsn.public_key)
      fuzz::broken("a DSN does not survive writing and reading", written);
  } catch (const common::ValueError&) {
    // refused, as bad input should be
  }
  return 0;
}
