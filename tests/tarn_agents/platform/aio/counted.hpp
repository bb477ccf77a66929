#pragma once
// A value that counts its live copies, wherever they are destroyed: shows
// where a result or a capture ends (on the pool, with a freed context, never).

#include <atomic>
#include <memory>
#include <utility>

namespace tarn_agents::aio::testing {

struct Counted {
  std::shared_ptr<std::atomic<int>> live;
  explicit Counted(std::shared_ptr<std::atomic<int>> l) : live(std::move(l)) { ++*live; }
  Counted(const Counted& other) : live(other.live) { ++*live; }
  Counted& operator=(const Counted&) = delete;
  ~Counted() { --*live; }
};

}  // namespace tarn_agents::aio::testing
