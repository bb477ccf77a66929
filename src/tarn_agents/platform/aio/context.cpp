#include "tarn_agents/platform/aio/context.hpp"

#include <atomic>

namespace tarn_agents::aio::detail {

namespace {
std::atomic<std::uint64_t> context_ids{0};
std::atomic<std::uint64_t> var_ids{0};

// Context ids only need to differ: each thread takes them from the shared
// counter in blocks, so a context made per task or per step costs no atomic
// operation.
constexpr std::uint64_t ID_BLOCK = 1024;
}  // namespace

std::uint64_t next_context_id() noexcept {
  thread_local std::uint64_t next = 0, end = 0;
  if (next == end) {
    next = context_ids.fetch_add(ID_BLOCK, std::memory_order_relaxed) + 1;
    end = next + ID_BLOCK;
  }
  return next++;
}
std::uint64_t next_context_var_id() noexcept { return ++var_ids; }

}  // namespace tarn_agents::aio::detail
