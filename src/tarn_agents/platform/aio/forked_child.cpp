#include "tarn_agents/platform/aio/forked_child.hpp"

#include <pthread.h>

#include <atomic>
#include <utility>

namespace tarn_agents::aio {

namespace {

constinit std::atomic<unsigned> generation{0};

void count_the_fork() noexcept { generation.fetch_add(1, std::memory_order_relaxed); }

// Registered when the library is loaded.
[[maybe_unused]] const bool forks_counted = ::pthread_atfork(nullptr, nullptr, count_the_fork) == 0;

}  // namespace

struct LeftToTheParent::Node {
  std::shared_ptr<const void> object;
  Node* next = nullptr;
};

namespace {

// Pushed onto, never taken from.
constinit std::atomic<LeftToTheParent::Node*> kept{nullptr};

}  // namespace

unsigned process_generation() noexcept { return generation.load(std::memory_order_relaxed); }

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
