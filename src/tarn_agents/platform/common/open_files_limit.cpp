#include "tarn_agents/platform/common/open_files_limit.hpp"

#include <mutex>

namespace tarn_agents::common {

namespace {

// What the raise found and set; under the mutex. Never destroyed, as
// starts on other threads may read it while the process exits.
struct RaiseRecord {
  bool raised = false;
  rlimit original{};    // as the process had it before the raise
  rlim_t raised_to = 0;  // the soft limit the raise set
};

constinit std::mutex record_mutex;  // std::mutex has a constexpr constructor and a trivial end on glibc
constinit RaiseRecord record;

}  // namespace

std::optional<OpenFilesRaise> raise_open_files_limit() noexcept {
  std::lock_guard lock(record_mutex);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return std::nullopt;
  const rlimit before = limit;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  // A second raise (the application lowered the limit again in between)
  // keeps what the process began with.
  if (!record.raised) record.original = before;
  record.raised = true;
  record.raised_to = limit.rlim_cur;
  return OpenFilesRaise{.before = before.rlim_cur, .after = limit.rlim_cur};
}

std::optional<rlimit> open_files_limit_for_children() noexcept {
  std::lock_guard lock(record_mutex);
  if (!record.raised) return std::nullopt;
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur != record.raised_to) return std::nullopt;
  rlimit child = now;
  child.rlim_cur = record.original.rlim_cur;
  return child;
}

}  // namespace tarn_agents::common
