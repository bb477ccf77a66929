#pragma once
// Turns each local trace into one Sentry transaction: spans are held under
// their local root until the root ends, then sent with it. What is held is
// bounded: at most `max_spans` per root (later ones dropped) and
// `max_roots` roots waiting (the oldest given up first), so a root that
// never ends cannot make memory grow. A span that ends after its root was
// sent (a stream's span outliving its request) is dropped: the roots sent
// last are remembered, as many as `max_roots`.

#include "tarn_agents/platform/ordo_core/sentry_client.hpp"
#include "tarn_agents/platform/ordo_core/shared_span_processor.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarn_agents::ordo_core {

class SentrySpanProcessor : public SharedSpanProcessor {
 public:
  explicit SentrySpanProcessor(std::shared_ptr<SentryClient> client, std::size_t max_spans = 1000,
                               std::size_t max_roots = 1000);

  void on_end_shared(const FinishedSpan& span) override;
  bool force_flush(std::chrono::milliseconds timeout) override;
  void close(std::chrono::milliseconds timeout) override;  // closes the client
  void cut_off(std::chrono::steady_clock::time_point at) override;

 private:
  std::shared_ptr<SentryClient> client_;
  const std::size_t max_spans_;
  const std::size_t max_roots_;
  std::mutex mutex_;
  // Roots by their span id as a number.
  std::unordered_map<std::uint64_t, std::vector<FinishedSpan>> held_;
  std::deque<std::uint64_t> order_;  // roots in the order they were first seen
  std::unordered_set<std::uint64_t> sent_;  // roots sent lately
  std::deque<std::uint64_t> sent_order_;
};

}  // namespace tarn_agents::ordo_core
