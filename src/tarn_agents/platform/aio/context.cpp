#include "tarn_agents/platform/aio/context.hpp"

#include <atomic>

namespace tarn_agents::aio::detail {

namespace {
std::atomic<std::uint64_t> context_ids{0};
std::atomic<std::uint64_t> var_ids{0};
}  // namespace

std::uint64_t next_context_id() noexcept { return ++context_ids; }
std::uint64_t next_context_var_id() noexcept { return ++var_ids; }

}  // namespace tarn_agents::aio::detail
