#include "tarn_agents/platform/ordo_core/detail/otlp_json.hpp"

#include "tarn_agents/platform/common/json_text_append.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <charconv>
#include <cstdint>
#include <string_view>

namespace tarn_agents::ordo_core {

namespace json = boost::json;

namespace {

// `"key":` for the writer's own ASCII names, after a comma unless first.
void key(std::string& out, std::string_view name, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out.append(name);
  out += "\":";
}

template <class Integer>
void append_decimal(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// A 64-bit count of nanoseconds, which OTLP/JSON writes as decimal text.
void decimal_text(std::string& out, std::string_view name, std::uint64_t value, bool first = false) {
  key(out, name, first);
  out.push_back('"');
  append_decimal(out, value);
  out.push_back('"');
}

void write_value(std::string& out, const json::value& value) {
  switch (value.kind()) {
    case json::kind::bool_:
      out += value.get_bool() ? "{\"boolValue\":true}" : "{\"boolValue\":false}";
      return;
    case json::kind::int64:
      out += "{\"intValue\":\"";
      append_decimal(out, value.get_int64());
      out += "\"}";
      return;
    case json::kind::uint64:
      out += "{\"intValue\":\"";
      append_decimal(out, value.get_uint64());
      out += "\"}";
      return;
    case json::kind::double_:
      out += "{\"doubleValue\":";
      common::append_json_float(out, value.get_double());
      out.push_back('}');
      return;
    case json::kind::string:
      out += "{\"stringValue\":";
      common::append_json_string(out, value.get_string());
      out.push_back('}');
      return;
    case json::kind::array: {
      out += "{\"arrayValue\":{\"values\":[";
      bool first = true;
      for (const auto& item : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out += "]}}";
      return;
    }
    default:
      out += "{\"stringValue\":";
      common::append_json_string(out, common::json_text(value));
      out.push_back('}');
      return;
  }
}

void write_attribute(std::string& out, std::string_view name, const json::value& value) {
  out += "{\"key\":";
  common::append_json_string(out, name);
  out += ",\"value\":";
  write_value(out, value);
  out.push_back('}');
}

void write_text_attribute(std::string& out, std::string_view name, std::string_view text) {
  out += "{\"key\":";
  common::append_json_string(out, name);
  out += ",\"value\":{\"stringValue\":";
  common::append_json_string(out, text);
  out += "}}";
}

void write_attributes(std::string& out, const json::object& attributes) {
  out.push_back('[');
  bool first = true;
  for (const auto& [name, value] : attributes) {
    if (!first) out.push_back(',');
    first = false;
    write_attribute(out, name, value);
  }
  out.push_back(']');
}

void write_span(std::string& out, const SpanData& span) {
  out.push_back('{');
  key(out, "traceId", true);
  common::append_json_string(out, span.context.trace_id);
  key(out, "spanId");
  common::append_json_string(out, span.context.span_id);
  key(out, "name");
  common::append_json_string(out, span.name);
  key(out, "kind");
  append_decimal(out, static_cast<int>(span.kind));
  decimal_text(out, "startTimeUnixNano", span.start_ns);
  decimal_text(out, "endTimeUnixNano", span.end_ns);
  key(out, "attributes");
  write_attributes(out, span.attributes);
  if (!span.parent_span_id.empty()) {
    key(out, "parentSpanId");
    common::append_json_string(out, span.parent_span_id);
  }
  key(out, "events");
  out.push_back('[');
  for (std::size_t i = 0; i < span.events.size(); ++i) {
    const SpanEvent& event = span.events[i];
    if (i > 0) out.push_back(',');
    out.push_back('{');
    decimal_text(out, "timeUnixNano", event.time_ns, true);
    key(out, "name");
    common::append_json_string(out, event.name);
    key(out, "attributes");
    write_attributes(out, event.attributes);
    out.push_back('}');
  }
  out.push_back(']');
  key(out, "status");
  out += "{\"code\":";
  append_decimal(out, static_cast<int>(span.status));
  if (!span.status_message.empty()) {
    key(out, "message");
    common::append_json_string(out, span.status_message);
  }
  out += "}}";
}

}  // namespace

std::string otlp_traces_text(const std::vector<FinishedSpan>& spans, const OtlpResource& resource) {
  std::string out;
  out.reserve(512 + 768 * spans.size());
  out += "{\"resourceSpans\":[{\"resource\":{\"attributes\":[";
  write_text_attribute(out, "service.name", resource.service_name);
  out.push_back(',');
  write_text_attribute(out, "telemetry.sdk.language", "cpp");
  out.push_back(',');
  write_text_attribute(out, "telemetry.sdk.name", "tarn_agents");
  out += "]},\"scopeSpans\":[{\"scope\":{\"name\":";
  common::append_json_string(out, resource.scope_name);
  if (!resource.scope_version.empty()) {
    key(out, "version");
    common::append_json_string(out, resource.scope_version);
  }
  out += "},\"spans\":[";
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_span(out, *spans[i]);
  }
  out += "]}]}]}";
  return out;
}

}  // namespace tarn_agents::ordo_core
