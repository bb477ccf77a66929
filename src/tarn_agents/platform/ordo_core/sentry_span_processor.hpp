#pragma once
// Turns each local trace into one Sentry transaction: spans are held under
// their local root until the root ends, then sent with it. What is held is
// bounded: at most `max_spans` per root (later ones dropped) and
// `max_roots` roots waiting (the oldest given up first), so a root that
// never ends cannot make memory grow. A span that ends after its root was
// sent (a stream's span outliving its request) is dropped: the roots sent
// last are remembered, as many as `max_roots`.

#include "tarn_agents/platform/ordo_core/sentry_client.hpp"
#include "tarn_agents/platform/ordo_core/tracer.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarn_agents::ordo_core {

class SentrySpanProcessor : public SpanProcessor {
 public:
  explicit SentrySpanProcessor(std::shared_ptr<SentryClient> client, std::size_t max_spans = 1000,
                               std::size_t max_roots = 1000);

  void on_end(const SpanData& span) override;
  bool force_flush(std::chrono::milliseconds timeout) override;

 private:
  std::shared_ptr<SentryClient> client_;
  const std::size_t max_spans_;
  const std::size_t max_roots_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<SpanData>> held_;  // by local root span id
  std::deque<std::string> order_;                                    // roots in the order they were first seen
  std::unordered_set<std::string> sent_;                             // roots sent lately
  std::deque<std::string> sent_order_;
};

}  // namespace tarn_agents::ordo_core
