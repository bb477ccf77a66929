#pragma once
// OTLP/JSON encoding of finished spans: the body of an ExportTraceServiceRequest
// as collectors take it on "POST /v1/traces" with "Content-Type:
// application/json" (ids as hex text, times as decimal nanosecond text,
// attributes as typed key/value lists). Written straight to JSON text, in
// one pass, as the exporter does for every batch.

#include "tarn_agents/platform/ordo_core/shared_span_processor.hpp"

#include <string>
#include <vector>

namespace tarn_agents::ordo_core {

struct OtlpResource {
  std::string service_name = "unknown_service";
  std::string scope_name = "tarn_agents";
  std::string scope_version;
};

// {"resourceSpans":[{"resource":{"attributes":[...]},"scopeSpans":[{"scope":{...},"spans":[...]}]}]}
// Attribute values take OTLP's typed form: {"boolValue"}, {"intValue"} (as
// text), {"doubleValue"}, {"stringValue"}, {"arrayValue":{"values"}}; an
// object or null is sent as its JSON text in a "stringValue".
std::string otlp_traces_text(const std::vector<FinishedSpan>& spans, const OtlpResource& resource);

}  // namespace tarn_agents::ordo_core
