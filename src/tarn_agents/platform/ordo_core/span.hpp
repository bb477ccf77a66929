#pragma once
// Spans of a trace: their identity (W3C trace context), what a finished span
// records, and the live span that operations write to.

#include <boost/json/object.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::ordo_core {

// The identity a span passes on: 32 and 16 lower-case hex digits.
struct SpanContext {
  std::string trace_id;
  std::string span_id;
  bool sampled = true;
  bool remote = false;  // read from a peer's "traceparent"
};

// A W3C "traceparent" value ("00-{trace_id}-{span_id}-{flags}"); nothing for
// anything malformed, an all-zero id or the reserved version "ff".
std::optional<SpanContext> parse_traceparent(std::string_view header);
std::string format_traceparent(const SpanContext& context);

std::string new_trace_id();
std::string new_span_id();
// Nanoseconds since the Unix epoch.
std::uint64_t unix_nanos_now();

// Numbered as OTLP numbers them.
enum class SpanKind { internal = 1, server = 2, client = 3 };
enum class SpanStatus { unset = 0, ok = 1, error = 2 };

struct SpanEvent {
  std::string name;
  std::uint64_t time_ns = 0;
  boost::json::object attributes;
};

// A span as its processors see it once it has ended.
struct SpanData {
  std::string name;
  SpanKind kind = SpanKind::internal;
  SpanContext context;
  std::string parent_span_id;  // empty for the root of a trace
  // The span of this process under which it ran: itself for a span whose
  // parent is remote or absent.
  std::string local_root_span_id;
  std::uint64_t start_ns = 0;
  std::uint64_t end_ns = 0;
  boost::json::object attributes;
  SpanStatus status = SpanStatus::unset;
  std::string status_message;
  std::vector<SpanEvent> events;

  bool is_local_root() const noexcept { return local_root_span_id == context.span_id; }
};

class Tracer;

// A span in progress. Every operation is safe from any thread; the span is
// handed to its tracer once, at the first end(). A span that is not sampled
// records nothing but still passes its identity on.
class Span {
 public:
  Span(std::shared_ptr<Tracer> tracer, SpanData data, bool recording);
  ~Span();  // ends the span when nobody did
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  const SpanContext& context() const noexcept { return context_; }
  const std::string& local_root_span_id() const noexcept { return local_root_; }
  bool recording() const noexcept { return recording_; }

  void set_attribute(std::string_view key, boost::json::value value);
  void set_status(SpanStatus status, std::string message = {});
  // An "exception" event with the type and message, and the error status.
  void record_exception(std::string_view type, std::string_view message);
  void end();

 private:
  const SpanContext context_;
  const std::string local_root_;
  const bool recording_;
  std::shared_ptr<Tracer> tracer_;
  std::mutex mutex_;
  SpanData data_;
  std::atomic<bool> ended_{false};
};

using SpanPtr = std::shared_ptr<Span>;

}  // namespace tarn_agents::ordo_core
