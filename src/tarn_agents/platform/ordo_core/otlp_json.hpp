#pragma once
// OTLP/JSON encoding of finished spans: the body of an ExportTraceServiceRequest
// as collectors take it on "POST /v1/traces" with "Content-Type:
// application/json" (ids as hex text, times as decimal nanosecond text,
// attributes as typed key/value lists).

#include "tarn_agents/platform/ordo_core/span.hpp"

#include <boost/json/object.hpp>

#include <string>
#include <vector>

namespace tarn_agents::ordo_core {

struct OtlpResource {
  std::string service_name = "unknown_service";
  std::string scope_name = "tarn_agents";
  std::string scope_version;
};

boost::json::object encode_otlp_traces(const std::vector<SpanData>& spans, const OtlpResource& resource);

// One attribute value in OTLP's typed form ({"stringValue": ...}, ...).
boost::json::object encode_otlp_value(const boost::json::value& value);

}  // namespace tarn_agents::ordo_core
