#include "tarn_agents/platform/ordo_core/sentry_span_processor.hpp"

#include <algorithm>

namespace tarn_agents::ordo_core {

SentrySpanProcessor::SentrySpanProcessor(std::shared_ptr<SentryClient> client, std::size_t max_spans,
                                         std::size_t max_roots)
    : client_(std::move(client)), max_spans_(max_spans), max_roots_(max_roots) {}

void SentrySpanProcessor::on_end(const SpanData& span) {
  std::vector<SpanData> children;
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(span.local_root_span_id);
    if (!span.is_local_root()) {
      if (sent_.contains(span.local_root_span_id)) return;
      if (it == held_.end()) {
        if (held_.size() >= max_roots_ && !order_.empty()) {
          held_.erase(order_.front());
          order_.pop_front();
        }
        it = held_.emplace(span.local_root_span_id, std::vector<SpanData>{}).first;
        order_.push_back(span.local_root_span_id);
      }
      if (it->second.size() < max_spans_) it->second.push_back(span);
      return;
    }
    if (it != held_.end()) {
      children = std::move(it->second);
      held_.erase(it);
      order_.erase(std::remove(order_.begin(), order_.end(), span.local_root_span_id), order_.end());
    }
    if (sent_.insert(span.local_root_span_id).second) sent_order_.push_back(span.local_root_span_id);
    if (sent_order_.size() > max_roots_) {
      sent_.erase(sent_order_.front());
      sent_order_.pop_front();
    }
  }
  client_->capture_transaction(span, std::move(children));
}

bool SentrySpanProcessor::force_flush(std::chrono::milliseconds timeout) { return client_->flush(timeout); }

}  // namespace tarn_agents::ordo_core
