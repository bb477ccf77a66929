#pragma once

#include <chrono>
#include <cstdint>

namespace tarn_agents::objstore {

// How slow and how long one exchange may be, so that a store that drips its
// answer (or never answers) cannot hold a thread: each `stall_timeout`, the
// exchange must have moved `min_rate` bytes a second (sent and received;
// waiting for the answer moves nothing), and it must end within `deadline`
// plus the time its body takes at `deadline_rate` (the body's announced
// size, or what arrived, or what is sent). Past either, SlowTransferError.
struct TransferLimits {
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(30);
  std::uint64_t min_rate = 1024;  // bytes a second; 0 checks nothing
  std::chrono::milliseconds deadline = std::chrono::seconds(60);
  std::uint64_t deadline_rate = 256 * 1024;  // bytes a second
};

}  // namespace tarn_agents::objstore
