#include "tarn_agents/platform/aio/cancellation.hpp"

namespace tarn_agents::aio::detail {

const std::exception_ptr& shared_cancelled() noexcept {
  // Never destroyed: a loop thread may still end a generator while the
  // process exits.
  static const auto* cancelled = new std::exception_ptr(std::make_exception_ptr(Cancelled()));
  return *cancelled;
}

}  // namespace tarn_agents::aio::detail
