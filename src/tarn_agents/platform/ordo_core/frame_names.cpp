#include "tarn_agents/platform/ordo_core/detail/frame_names.hpp"

#include "tarn_agents/platform/aio/forked_child.hpp"

#include <boost/core/demangle.hpp>

#include TARN_BACKTRACE_HEADER

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace tarn_agents::ordo_core::detail {

namespace {

// Everything is built before any code runs and never destroyed: a thread
// may name frames while the process exits, and a forked child must not wait
// for a function-local static that a thread of its parent was making.

// One naming or reading at a time, the others waiting for their turn until
// they give up. Made on first use, and by a forked child on its first use
// there: a thread of the parent may have held the copied one
// (forked_child.hpp).
class NamingLock {
 public:
  explicit NamingLock(unsigned generation) : made_in(generation) {}

  // Looks at `give_up` again every few milliseconds: it may turn true at
  // any time.
  bool take(const std::function<bool()>& give_up, std::chrono::steady_clock::time_point limit) {
    std::unique_lock lock(mutex_);
    while (busy_) {
      if ((give_up && give_up()) || std::chrono::steady_clock::now() >= limit) return false;
      free_.wait_for(lock, std::chrono::milliseconds(10));
    }
    busy_ = true;
    return true;
  }
  void give_back() {
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    free_.notify_one();
  }

  const unsigned made_in;

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool busy_ = false;
};

// The naming lock's turn, given back at the end of the scope.
class Turn {
 public:
  explicit Turn(NamingLock& lock) noexcept : lock_(lock) {}
  ~Turn() { lock_.give_back(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  NamingLock& lock_;
};
constinit std::atomic<NamingLock*> naming_lock{nullptr};

// libbacktrace's state, made and first read under the naming lock. Made
// "threaded": its readings are published atomically, so that a reading a
// thread of the parent left half done at a fork is done again in the child.
constinit backtrace_state* state = nullptr;
constinit std::atomic<bool> read{false};
// 1 + the generation of the process whose reader thread was started, 0 for none.
constinit std::atomic<unsigned> reader_started_in{0};

void no_report(void*, const char*, int) {}
int no_line(void*, std::uintptr_t, const char*, int, const char*) { return 0; }

NamingLock& lock_of_this_process() {
  NamingLock* lock = naming_lock.load(std::memory_order_acquire);
  const unsigned generation = aio::process_generation();
  if (lock && lock->made_in == generation) return *lock;
  aio::LeftToTheParent left;
  auto* made = new NamingLock(generation);
  if (naming_lock.compare_exchange_strong(lock, made, std::memory_order_acq_rel)) {
    if (lock) std::move(left).keep(std::shared_ptr<const void>(std::shared_ptr<const void>(), lock));
    return *made;
  }
  delete made;
  return *lock;
}

// A fork() waits for a reading or naming under way, for FORK_WAIT at most:
// libbacktrace reads inside dl_iterate_phdr(), holding the dynamic loader's
// lock, which a child forked meanwhile would find held for ever (its own
// reading, and every other walk of the loaded modules, would wait for it);
// and the child gets what the parent read. The turn taken here is given
// back in the parent; the child makes a lock of its own.
constexpr std::chrono::seconds FORK_WAIT{10};
constinit NamingLock* held_over_fork = nullptr;

void before_fork() noexcept {
  NamingLock* lock = naming_lock.load(std::memory_order_acquire);
  if (!lock || lock->made_in != aio::process_generation()) return;
  if (lock->take({}, std::chrono::steady_clock::now() + FORK_WAIT)) held_over_fork = lock;
}

void after_fork_in_parent() noexcept {
  if (NamingLock* lock = std::exchange(held_over_fork, nullptr)) lock->give_back();
}

void after_fork_in_child() noexcept { held_over_fork = nullptr; }

[[maybe_unused]] const bool fork_waits_for_the_reading =
    ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;

// Under the naming lock.
void read_unless_read() {
  if (read.load()) return;
  if (!state) state = backtrace_create_state(nullptr, 1, no_report, nullptr);
  // The first look-up reads every loaded module's debug information; any
  // address will do.
  if (state) backtrace_pcinfo(state, reinterpret_cast<std::uintptr_t>(&no_report), no_line, no_report, nullptr);
  read = true;
}

// As Boost.Stacktrace names a frame: the symbol the address is in, else the
// function its debug information gives; the file and line of the outermost
// of the calls inlined there.
int on_line(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto& name = *static_cast<FrameName*>(data);
  if (file) name.file = file;
  if (function) name.function = function;
  name.line = line > 0 ? static_cast<std::size_t>(line) : 0;
  return 0;
}

void on_symbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
  if (symbol) static_cast<FrameName*>(data)->function = symbol;
}

FrameName name_of(const void* call) {
  FrameName name;
  const auto address = reinterpret_cast<std::uintptr_t>(call);
  backtrace_pcinfo(state, address, on_line, no_report, &name);
  backtrace_syminfo(state, address, on_symbol, no_report, &name);
  if (!name.function.empty()) name.function = boost::core::demangle(name.function.c_str());
  return name;
}

}  // namespace

void read_frame_names_soon() noexcept {
  const unsigned this_process = aio::process_generation() + 1;
  if (read.load() || reader_started_in.exchange(this_process) == this_process) return;
  try {
    std::thread([] {
      NamingLock& lock = lock_of_this_process();
      if (!lock.take({}, std::chrono::steady_clock::now() + FRAME_NAMING_WAIT)) return;
      Turn turn(lock);
      read_unless_read();
    }).detach();
  } catch (...) {
    reader_started_in = 0;  // read by the first naming instead
  }
}

std::optional<std::vector<FrameName>> name_frames(const std::vector<const void*>& calls,
                                                  const std::function<bool()>& give_up) {
  NamingLock& lock = lock_of_this_process();
  if (!lock.take(give_up, std::chrono::steady_clock::now() + FRAME_NAMING_WAIT)) return std::nullopt;
  Turn turn(lock);
  read_unless_read();
  std::vector<FrameName> names;
  names.reserve(calls.size());
  for (const void* call : calls) names.push_back(state ? name_of(call) : FrameName{});
  return names;
}

}  // namespace tarn_agents::ordo_core::detail
