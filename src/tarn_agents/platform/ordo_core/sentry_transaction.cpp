#include "tarn_agents/platform/ordo_core/detail/sentry_transaction.hpp"

#include "tarn_agents/platform/common/json_text_append.hpp"

namespace tarn_agents::ordo_core {

namespace {

double nanos_to_seconds(std::uint64_t nanos) { return static_cast<double>(nanos) / 1e9; }

// Writes the members of one JSON object; the keys are the writer's own
// ASCII names, so they are written as they stand.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

  ObjectWriter& text(std::string_view key, std::string_view value) {
    this->key(key);
    common::append_json_string(out_, value);
    return *this;
  }
  ObjectWriter& number(std::string_view key, double value) {
    this->key(key);
    common::append_json_float(out_, value);
    return *this;
  }
  // An object as json_text writes it, member by member (no copy of it as
  // a JSON value first).
  ObjectWriter& value(std::string_view key, const boost::json::object& value) {
    this->key(key);
    out_.push_back('{');
    bool first = true;
    for (const auto& member : value) {
      if (!first) out_.push_back(',');
      first = false;
      common::append_json_string(out_, member.key());
      out_.push_back(':');
      common::append_json_text(out_, member.value());
    }
    out_.push_back('}');
    return *this;
  }
  // The key of a nested value that the caller writes next.
  std::string& nested(std::string_view key) {
    this->key(key);
    return out_;
  }
  void close() { out_.push_back('}'); }

 private:
  void key(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(key);
    out_ += "\":";
  }

  std::string& out_;
  bool first_ = true;
};

}  // namespace

const char* sentry_status(const SpanData& span) {
  if (span.status == SpanStatus::error) {
    if (auto* code = span.attributes.if_contains("http.response.status_code"); code && code->is_int64()) {
      const auto status = code->get_int64();
      if (status == 404) return "not_found";
      if (status >= 400 && status < 500) return "invalid_argument";
    }
    return "internal_error";
  }
  return "ok";
}

std::string sentry_op(const SpanData& span) {
  if (span.kind == SpanKind::server) return "http.server";
  // Model and tool calls: "gen_ai.chat", "gen_ai.execute_tool".
  if (const auto* operation = span.attributes.if_contains("gen_ai.operation.name"); operation && operation->is_string())
    return "gen_ai." + std::string(operation->get_string());
  return "function";
}

std::string transaction_payload(std::string_view event_id, const SentryEventBase& base, const SpanData& root,
                                const std::vector<FinishedSpan>& children) {
  std::string out;
  out.reserve(512 * (children.size() + 2));
  ObjectWriter event(out);
  event.text("event_id", event_id).number("timestamp", nanos_to_seconds(root.end_ns)).text("platform", "native");
  event.text("environment", base.environment);
  if (base.release) event.text("release", *base.release);
  if (base.server_name) event.text("server_name", *base.server_name);
  ObjectWriter(event.nested("sdk")).text("name", "tarn_agents.ordo_core").text("version", "1.0").close();
  event.text("type", "transaction").text("transaction", root.name);
  ObjectWriter(event.nested("transaction_info"))
      .text("source", root.kind == SpanKind::server ? "route" : "custom")
      .close();
  event.number("start_timestamp", nanos_to_seconds(root.start_ns));
  {
    ObjectWriter contexts(event.nested("contexts"));
    ObjectWriter trace(contexts.nested("trace"));
    trace.text("trace_id", root.context.trace_id).text("span_id", root.context.span_id);
    if (!root.parent_span_id.empty()) trace.text("parent_span_id", root.parent_span_id);
    trace.text("op", sentry_op(root)).text("status", sentry_status(root)).value("data", root.attributes);
    trace.close();
    contexts.close();
  }
  std::string& spans = event.nested("spans");
  spans.push_back('[');
  for (std::size_t i = 0; i < children.size(); ++i) {
    const SpanData& child = *children[i];
    if (i > 0) spans.push_back(',');
    ObjectWriter(spans)
        .text("trace_id", child.context.trace_id)
        .text("span_id", child.context.span_id)
        .text("parent_span_id", child.parent_span_id)
        .text("op", sentry_op(child))
        .text("description", child.name)
        .number("start_timestamp", nanos_to_seconds(child.start_ns))
        .number("timestamp", nanos_to_seconds(child.end_ns))
        .text("status", sentry_status(child))
        .value("data", child.attributes)
        .close();
  }
  spans.push_back(']');
  event.close();
  return out;
}

}  // namespace tarn_agents::ordo_core
