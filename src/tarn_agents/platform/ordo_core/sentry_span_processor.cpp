#include "tarn_agents/platform/ordo_core/detail/sentry_span_processor.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <string_view>

namespace tarn_agents::ordo_core {

namespace {

// A local root's span id as a number: 16 hex digits are 64 bits, so roots
// are told apart exactly without keeping copies of their text.
std::uint64_t root_key(std::string_view span_id) {
  std::uint64_t key = 0;
  const char* end = span_id.data() + span_id.size();
  if (span_id.size() == 16 && std::from_chars(span_id.data(), end, key, 16).ptr == end) return key;
  return std::hash<std::string_view>{}(span_id);
}

}  // namespace

SentrySpanProcessor::SentrySpanProcessor(std::shared_ptr<SentryClient> client, std::size_t max_spans,
                                         std::size_t max_roots)
    : client_(std::move(client)), max_spans_(max_spans), max_roots_(max_roots) {}

void SentrySpanProcessor::on_end_shared(const FinishedSpan& finished) {
  const SpanData& span = *finished;
  const std::uint64_t root = root_key(span.local_root_span_id);
  std::vector<FinishedSpan> children;
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(root);
    if (!span.is_local_root()) {
      if (sent_.contains(root)) return;
      if (it == held_.end()) {
        if (held_.size() >= max_roots_ && !order_.empty()) {
          held_.erase(order_.front());
          order_.pop_front();
        }
        it = held_.emplace(root, std::vector<FinishedSpan>{}).first;
        order_.push_back(root);
      }
      if (it->second.size() < max_spans_) it->second.push_back(finished);
      return;
    }
    if (it != held_.end()) {
      children = std::move(it->second);
      held_.erase(it);
      order_.erase(std::remove(order_.begin(), order_.end(), root), order_.end());
    }
    if (sent_.insert(root).second) sent_order_.push_back(root);
    if (sent_order_.size() > max_roots_) {
      sent_.erase(sent_order_.front());
      sent_order_.pop_front();
    }
  }
  client_->capture_transaction(finished, std::move(children));
}

bool SentrySpanProcessor::force_flush(std::chrono::milliseconds timeout) { return client_->flush(timeout); }

void SentrySpanProcessor::close(std::chrono::milliseconds timeout) { client_->close(timeout); }

void SentrySpanProcessor::cut_off(std::chrono::steady_clock::time_point at) { client_->cut_off(at); }

}  // namespace tarn_agents::ordo_core
