#include "tarn_agents/platform/tarn_inference/transport/request_nodes.hpp"

#include <boost/container/pmr/memory_resource.hpp>
#include <boost/json/monotonic_resource.hpp>

#include <memory>
#include <vector>

namespace tarn_agents::tarn_inference::transport {

namespace json = boost::json;
// Boost.JSON's allocators are Boost.Container's polymorphic memory resources.
namespace pmr = boost::container::pmr;

namespace {

// Large enough for the bodies of a usual conversation; a larger body goes
// on in blocks of its own, freed with it.
constexpr std::size_t BLOCK_SIZE = 16 * 1024;
constexpr std::size_t BLOCKS_KEPT = 4;

using Block = std::unique_ptr<unsigned char[]>;

// The blocks a thread keeps. A body freed while its thread ends (or after)
// frees its block instead of keeping it.
struct SpareBlocks {
  std::vector<Block> blocks;
  ~SpareBlocks() { closed = true; }
  static thread_local bool closed;
};
thread_local bool SpareBlocks::closed = false;
thread_local SpareBlocks spares;

Block take_block() {
  if (!SpareBlocks::closed && !spares.blocks.empty()) {
    Block block = std::move(spares.blocks.back());
    spares.blocks.pop_back();
    return block;
  }
  return Block(new unsigned char[BLOCK_SIZE]);
}

void give_back(Block block) noexcept {
  if (SpareBlocks::closed || spares.blocks.size() >= BLOCKS_KEPT) return;
  try {
    spares.blocks.push_back(std::move(block));
  } catch (...) {
    // No room to keep it: freed here.
  }
}

class BlockResource final : public pmr::memory_resource {
 public:
  BlockResource() : block_(take_block()), nodes_(block_.get(), BLOCK_SIZE) {}
  ~BlockResource() override {
    nodes_.release();  // the blocks beyond the first
    give_back(std::move(block_));
  }

 private:
  void* do_allocate(std::size_t size, std::size_t align) override { return nodes_.allocate(size, align); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const pmr::memory_resource& other) const noexcept override { return this == &other; }

  Block block_;
  json::monotonic_resource nodes_;
};

}  // namespace

json::storage_ptr request_nodes() { return json::make_shared_resource<BlockResource>(); }

}  // namespace tarn_agents::tarn_inference::transport
