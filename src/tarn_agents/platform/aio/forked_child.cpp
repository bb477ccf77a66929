#include "tarn_agents/platform/aio/forked_child.hpp"

#include "tarn_agents/platform/common/process_generation.hpp"

#include <atomic>
#include <utility>

namespace tarn_agents::aio {

struct LeftToTheParent::Node {
  std::shared_ptr<const void> object;
  Node* next = nullptr;
};

namespace {

// Pushed onto, never taken from.
constinit std::atomic<LeftToTheParent::Node*> kept{nullptr};

}  // namespace

unsigned process_generation() noexcept { return common::process_generation(); }

LeftToTheParent::LeftToTheParent() : node_(new Node()) {}

LeftToTheParent::~LeftToTheParent() { delete node_; }

void LeftToTheParent::keep(std::shared_ptr<const void> object) && noexcept {
  Node* node = std::exchange(node_, nullptr);
  node->object = std::move(object);
  node->next = kept.load(std::memory_order_relaxed);
  while (!kept.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

}  // namespace tarn_agents::aio
