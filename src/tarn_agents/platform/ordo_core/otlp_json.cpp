#include "tarn_agents/platform/ordo_core/otlp_json.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/json/array.hpp>

namespace tarn_agents::ordo_core {

namespace json = boost::json;

namespace {

json::array encode_attributes(const json::object& attributes) {
  json::array out;
  for (const auto& [key, value] : attributes) out.push_back(json::object{{"key", key}, {"value", encode_otlp_value(value)}});
  return out;
}

json::object encode_span(const SpanData& span) {
  json::object out{{"traceId", span.context.trace_id},
                   {"spanId", span.context.span_id},
                   {"name", span.name},
                   {"kind", static_cast<int>(span.kind)},
                   {"startTimeUnixNano", std::to_string(span.start_ns)},
                   {"endTimeUnixNano", std::to_string(span.end_ns)},
                   {"attributes", encode_attributes(span.attributes)}};
  if (!span.parent_span_id.empty()) out["parentSpanId"] = span.parent_span_id;
  json::array events;
  for (const auto& event : span.events)
    events.push_back(json::object{{"timeUnixNano", std::to_string(event.time_ns)},
                                  {"name", event.name},
                                  {"attributes", encode_attributes(event.attributes)}});
  out["events"] = std::move(events);
  json::object status{{"code", static_cast<int>(span.status)}};
  if (!span.status_message.empty()) status["message"] = span.status_message;
  out["status"] = std::move(status);
  return out;
}

}  // namespace

json::object encode_otlp_value(const json::value& value) {
  switch (value.kind()) {
    case json::kind::bool_:
      return {{"boolValue", value.get_bool()}};
    case json::kind::int64:
      return {{"intValue", std::to_string(value.get_int64())}};
    case json::kind::uint64:
      return {{"intValue", std::to_string(value.get_uint64())}};
    case json::kind::double_:
      return {{"doubleValue", value.get_double()}};
    case json::kind::string:
      return {{"stringValue", value.get_string()}};
    case json::kind::array: {
      json::array values;
      for (const auto& item : value.get_array()) values.push_back(encode_otlp_value(item));
      return {{"arrayValue", json::object{{"values", std::move(values)}}}};
    }
    default:
      return {{"stringValue", common::json_text(value)}};
  }
}

json::object encode_otlp_traces(const std::vector<SpanData>& spans, const OtlpResource& resource) {
  json::array encoded;
  for (const auto& span : spans) encoded.push_back(encode_span(span));
  json::object scope{{"name", resource.scope_name}};
  if (!resource.scope_version.empty()) scope["version"] = resource.scope_version;
  json::object resource_json{
      {"attributes", encode_attributes(json::object{{"service.name", resource.service_name},
                                                    {"telemetry.sdk.language", "cpp"},
                                                    {"telemetry.sdk.name", "tarn_agents"}})}};
  json::array scope_spans;
  scope_spans.push_back(json::object{{"scope", std::move(scope)}, {"spans", std::move(encoded)}});
  json::array resource_spans;
  resource_spans.push_back(json::object{{"resource", std::move(resource_json)}, {"scopeSpans", std::move(scope_spans)}});
  return {{"resourceSpans", std::move(resource_spans)}};
}

}  // namespace tarn_agents::ordo_core
