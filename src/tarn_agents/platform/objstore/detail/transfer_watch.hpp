#pragma once
// The limits of one exchange (TransferLimits), watched through curl's
// progress callback, which curl calls at least once a second, also while
// nothing moves: it stops the transfer that breaks them and keeps the
// reason. An exchange may take more than one run of curl's (a kept
// connection found unfit); the limits hold for all of them together.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tarn_agents/platform/objstore/transfer_limits.hpp"

namespace tarn_agents::objstore::detail {

class TransferWatch {
 public:
  explicit TransferWatch(const TransferLimits& limits) noexcept : limits_(limits) {}

  // Has curl report the progress of `easy` here.
  void watch(CURL* easy) noexcept;
  // A new run begins: curl counts its bytes from zero again.
  void new_run() noexcept { moved_at_checkpoint_ = 0; }
  // Not empty: why the transfer was stopped.
  const std::string& verdict() const noexcept { return verdict_; }

 private:
  static int on_progress(void* self, curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                         curl_off_t uploaded);
  int check(std::uint64_t moved, std::uint64_t size);

  const TransferLimits& limits_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point checkpoint_ = started_;
  std::uint64_t moved_at_checkpoint_ = 0;
  std::string verdict_;
};

}  // namespace tarn_agents::objstore::detail
