#include "tarn_agents/platform/common/read_section.hpp"

#include <pthread.h>

#include <atomic>
#include <exception>
#include <new>

namespace tarn_agents::common {
namespace {

// Advanced by every retire: a section that marked a later epoch began after
// that retire's copy was replaced, so it cannot hold it.
alignas(64) constinit std::atomic<std::uint64_t> global_epoch{1};

// One thread's mark: the epoch its outermost section began in, or 0 outside
// one. A cache line of its own, written by its thread only (and by a forked
// child, for the threads it does not have).
struct alignas(64) ThreadRecord {
  std::atomic<std::uint64_t> section_epoch{0};
  std::atomic<bool> taken{true};
  ThreadRecord* next = nullptr;
};

// Records are pushed, never unlinked: a thread that ends gives its record
// back for the next thread to take.
constinit std::atomic<ThreadRecord*> all_records{nullptr};

struct Retired {
  const void* object;
  void (*free)(const void*);
  std::uint64_t epoch;
  Retired* next;
};

constinit std::atomic<Retired*> retired{nullptr};
// Trivially destructible: still readable while the thread's thread_local
// objects are destroyed (one that logs from its destructor).
constinit thread_local ThreadRecord* own_record = nullptr;

ThreadRecord* take_a_record() {
  for (ThreadRecord* record = all_records.load(); record; record = record->next) {
    bool taken = false;
    if (!record->taken.load(std::memory_order_relaxed) && record->taken.compare_exchange_strong(taken, true))
      return record;
  }
  auto* record = new ThreadRecord();
  record->next = all_records.load();
  while (!all_records.compare_exchange_weak(record->next, record)) {
  }
  return record;
}

// Gives the thread's record back when the thread ends: a thread-specific
// key's destructor runs after every thread_local destructor, and again if
// one of those logged after it (the key is set anew), so a thread that
// ends always gives back its record, whatever logged last.
void give_back(void* record) {
  auto* own = static_cast<ThreadRecord*>(record);
  own->section_epoch.store(0, std::memory_order_release);
  own->taken.store(false, std::memory_order_release);
  own_record = nullptr;
}

pthread_key_t record_key() {
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    if (::pthread_key_create(&made, give_back) != 0) std::terminate();
    return made;
  }();
  return key;
}

ThreadRecord* this_threads_record() {
  if (own_record) [[likely]] return own_record;
  const pthread_key_t key = record_key();
  own_record = take_a_record();
  ::pthread_setspecific(key, own_record);
  return own_record;
}

// The oldest epoch a section under way began in (UINT64_MAX for none).
std::uint64_t oldest_section() noexcept {
  std::uint64_t oldest = UINT64_MAX;
  for (ThreadRecord* record = all_records.load(); record; record = record->next) {
    const std::uint64_t epoch = record->section_epoch.load(std::memory_order_seq_cst);
    if (epoch != 0 && epoch < oldest) oldest = epoch;
  }
  return oldest;
}

// Frees what no section can hold any more; puts back the rest. Whoever takes
// the list frees it: no two threads free the same copy.
void free_what_is_free() {
  Retired* taken = retired.exchange(nullptr, std::memory_order_acquire);
  if (!taken) return;
  const std::uint64_t oldest = oldest_section();
  Retired* kept = nullptr;
  Retired* kept_last = nullptr;
  while (taken) {
    Retired* item = taken;
    taken = item->next;
    if (item->epoch < oldest) {
      item->free(item->object);
      delete item;
    } else {
      item->next = kept;
      kept = item;
      if (!kept_last) kept_last = item;
    }
  }
  if (!kept) return;
  kept_last->next = retired.load(std::memory_order_relaxed);
  while (!retired.compare_exchange_weak(kept_last->next, kept, std::memory_order_release,
                                        std::memory_order_relaxed)) {
  }
}

// What a forked child's parent had retired: left to the parent, not freed
// in the child (that would copy its pages for nothing, in a child that
// mostly execs or ends soon), and kept reachable.
constinit std::atomic<Retired*> left_to_the_parent{nullptr};

// In a forked child, the other threads are gone, and their sections with
// them: their records are free, and nothing they held holds a free back.
void forget_other_threads() noexcept {
  for (ThreadRecord* record = all_records.load(); record; record = record->next) {
    if (record == own_record) continue;
    record->section_epoch.store(0);
    record->taken.store(false);
  }
  if (Retired* inherited = retired.exchange(nullptr)) {
    Retired* last = inherited;
    while (last->next) last = last->next;
    last->next = left_to_the_parent.load();
    left_to_the_parent.store(inherited);
  }
}

[[maybe_unused]] const bool read_section_handlers_registered =
    ::pthread_atfork(nullptr, nullptr, forget_other_threads) == 0;

}  // namespace

bool ReadSection::enter() noexcept {
  ThreadRecord* record;
  try {
    record = this_threads_record();
  } catch (...) {
    std::terminate();  // no memory for one cache line: nothing can be read safely
  }
  if (record->section_epoch.load(std::memory_order_relaxed) != 0) return false;
  // Stored before the published pointer is read (both sequentially
  // consistent): a retire that does not see this mark replaced its copy
  // before this section read anything.
  record->section_epoch.store(global_epoch.load(std::memory_order_seq_cst), std::memory_order_seq_cst);
  return true;
}

void ReadSection::leave() noexcept {
  // Frees nothing: what it held back waits for the next change's retire,
  // so that a line never runs the destructors of copies others replaced
  // (a handler's, a formatter's: an application's code).
  own_record->section_epoch.store(0, std::memory_order_release);
}

void retire(const void* object, void (*free)(const void*)) {
  if (!object) return;
  auto* item = new (std::nothrow) Retired{object, free, 0, nullptr};
  if (!item) return;  // no memory to note it: left to the process rather than freed under a reader
  item->epoch = global_epoch.fetch_add(1, std::memory_order_seq_cst);
  item->next = retired.load(std::memory_order_relaxed);
  while (!retired.compare_exchange_weak(item->next, item, std::memory_order_release, std::memory_order_relaxed)) {
  }
  free_what_is_free();
}

}  // namespace tarn_agents::common
