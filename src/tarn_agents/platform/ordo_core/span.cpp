#include "tarn_agents/platform/ordo_core/span.hpp"

#include "tarn_agents/platform/ordo_core/tracer.hpp"

#include <algorithm>
#include <chrono>
#include <random>

namespace tarn_agents::ordo_core {

namespace {

bool is_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool all_zero(std::string_view text) { return text.find_first_not_of('0') == std::string_view::npos; }

std::string random_hex(std::size_t digits) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out(digits, '0');
  // Each draw gives 16 digits, lowest nibble first; all zero is no valid id.
  do {
    for (std::size_t at = 0; at < digits; at += 16) {
      std::uint64_t bits = engine();
      const std::size_t end = std::min(digits, at + 16);
      for (std::size_t i = at; i < end; ++i, bits >>= 4) out[i] = HEX[bits & 0xf];
    }
  } while (all_zero(out));
  return out;
}

}  // namespace

std::optional<SpanContext> parse_traceparent(std::string_view header) {
  // version "-" trace-id "-" parent-id "-" flags; later versions may append fields.
  if (header.size() < 55 || header[2] != '-' || header[35] != '-' || header[52] != '-') return std::nullopt;
  const auto version = header.substr(0, 2);
  const auto trace_id = header.substr(3, 32);
  const auto span_id = header.substr(36, 16);
  const auto flags = header.substr(53, 2);
  if (!is_hex(version) || version == "ff" || !is_hex(trace_id) || !is_hex(span_id) || !is_hex(flags)) return std::nullopt;
  if (version == "00" && header.size() != 55) return std::nullopt;
  if (header.size() > 55 && header[55] != '-') return std::nullopt;
  if (all_zero(trace_id) || all_zero(span_id)) return std::nullopt;
  const int flag_bits = std::stoi(std::string(flags), nullptr, 16);
  return SpanContext{std::string(trace_id), std::string(span_id), (flag_bits & 1) != 0, true};
}

std::string format_traceparent(const SpanContext& context) {
  return "00-" + context.trace_id + "-" + context.span_id + (context.sampled ? "-01" : "-00");
}

std::string new_trace_id() { return random_hex(32); }
std::string new_span_id() { return random_hex(16); }

std::uint64_t unix_nanos_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

Span::Span(std::shared_ptr<Tracer> tracer, SpanData data, bool recording)
    : context_(data.context),
      local_root_(data.local_root_span_id),
      recording_(recording),
      tracer_(std::move(tracer)),
      data_(std::move(data)) {}

Span::~Span() { end(); }

void Span::set_attribute(std::string_view key, boost::json::value value) {
  if (!recording_ || ended_.load()) return;
  std::lock_guard lock(mutex_);
  data_.attributes[key] = std::move(value);
}

void Span::set_status(SpanStatus status, std::string message) {
  if (!recording_ || ended_.load()) return;
  std::lock_guard lock(mutex_);
  // An error stays an error.
  if (data_.status == SpanStatus::error && status != SpanStatus::error) return;
  data_.status = status;
  data_.status_message = std::move(message);
}

void Span::record_exception(std::string_view type, std::string_view message) {
  if (!recording_ || ended_.load()) return;
  {
    std::lock_guard lock(mutex_);
    data_.events.push_back(SpanEvent{"exception", unix_nanos_now(),
                                     boost::json::object{{"exception.type", type}, {"exception.message", message}}});
  }
  set_status(SpanStatus::error, std::string(message));
}

void Span::end() {
  if (ended_.exchange(true)) return;
  if (!recording_ || !tracer_) return;
  SpanData finished;
  {
    std::lock_guard lock(mutex_);
    data_.end_ns = unix_nanos_now();
    finished = std::move(data_);
  }
  tracer_->on_end(std::move(finished));
}

}  // namespace tarn_agents::ordo_core
