#include "tarn_agents/platform/objstore/detail/transfer_watch.hpp"

#include "tarn_agents/platform/common/long_work_end.hpp"

#include <algorithm>

namespace tarn_agents::objstore::detail {

namespace {

std::string seconds_text(std::chrono::steady_clock::duration d) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

void TransferWatch::watch(CURL* easy) noexcept {
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TransferWatch::on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
}

int TransferWatch::on_progress(void* self, curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                               curl_off_t uploaded) {
  const auto size = static_cast<std::uint64_t>(std::max(download_total, downloaded) + upload_total);
  return static_cast<TransferWatch*>(self)->check(static_cast<std::uint64_t>(downloaded + uploaded), size);
}

// Returning anything but 0 stops the transfer (CURLE_ABORTED_BY_CALLBACK).
int TransferWatch::check(std::uint64_t moved, std::uint64_t size) {
  // An exit that waits for the pool's jobs before OpenSSL's clean-up: the
  // transfer ends at its next piece, not after its last.
  if (common::long_work_should_end()) {
    verdict_ = "was stopped: the process is exiting";
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (limits_.min_rate > 0 && now - checkpoint_ >= limits_.stall_timeout) {
    const auto span = now - checkpoint_;
    const double needed = static_cast<double>(limits_.min_rate) * std::chrono::duration<double>(span).count();
    const std::uint64_t moved_since = moved - std::min(moved, moved_at_checkpoint_);
    if (static_cast<double>(moved_since) < needed) {
      verdict_ = "was too slow: " + std::to_string(moved_since) + " bytes in the last " + seconds_text(span) +
                 ", fewer than the " + std::to_string(limits_.min_rate) + " bytes a second a transfer must keep up";
      return 1;
    }
    checkpoint_ = now;
    moved_at_checkpoint_ = moved;
  }
  const auto allowed =
      limits_.deadline + std::chrono::milliseconds(limits_.deadline_rate > 0 ? size * 1000 / limits_.deadline_rate : 0);
  if (now - started_ > allowed) {
    verdict_ = "took too long: not done after " + seconds_text(now - started_) + ", the time allowed for " +
               std::to_string(size) + " bytes";
    return 1;
  }
  return 0;
}

}  // namespace tarn_agents::objstore::detail
