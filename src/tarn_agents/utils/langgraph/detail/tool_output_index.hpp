#pragma once
// The manager's table of held output records: per thread by call id, with
// the orders that its operations need:
// - all records by timestamp (oldest first: eviction and the expiry sweep
//   take from the front), kept in O(1) per change; among equal timestamps the
//   records of the thread created first come first, and within a thread the
//   one stored first;
// - threads in the order they were created, and each thread's records in the
//   order they were stored (clearing key by key, summaries).
//
// With a million records held every structure a store touches is a likely
// cache miss, so a record lives in one pooled entry that carries both orders
// as links by entry number; the look-up table beside it holds only numbers
// and hashes. An evicted entry is reused by the next store while it is still
// cached, and the entry that becomes oldest is the one an eviction just wrote
// to. A thread exists exactly while it holds a record.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/intrusive/list.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "tarn_agents/utils/langgraph/tool_output.hpp"
#include "tarn_agents/platform/common/slot_table.hpp"

namespace tarn_agents {

class ToolOutputIndex {
  using Hook = boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;
  struct Thread;

 public:
  struct Entry {
    // Links by entry number (NONE at the ends): by age, and within the
    // thread by store order. A free entry links the free list by `newer`.
    std::uint32_t older = common::SlotTable::NONE;
    std::uint32_t newer = common::SlotTable::NONE;
    std::uint32_t stored_before = common::SlotTable::NONE;
    std::uint32_t stored_after = common::SlotTable::NONE;
    // The hash of (thread, call id) under which the look-up table holds it.
    std::uint32_t hash = 0;
    // The record's thread, which outlives it; none while the entry is free.
    Thread* thread = nullptr;
    // Numbers the thread's records in the order they were stored.
    std::uint64_t stored_order = 0;
    ToolOutput record;

    const std::string& thread_id() const noexcept;
    // The order in which the record's thread was created.
    std::uint64_t thread_rank() const noexcept;
  };

  ToolOutputIndex();
  ~ToolOutputIndex();
  ToolOutputIndex(const ToolOutputIndex&) = delete;
  ToolOutputIndex& operator=(const ToolOutputIndex&) = delete;

  const ToolOutput* find(std::string_view thread_id, std::string_view call_id) const;
  // Adds a record under a call id that the thread does not hold yet. Its
  // place by age is found from the newest end, so a clock that never goes
  // back makes this O(1) apart from stepping past records of the same
  // timestamp in newer threads.
  void insert(std::string_view thread_id, ToolOutput record);
  // Removes the record and answers its size, or none when it is not held.
  std::optional<std::int64_t> erase(std::string_view thread_id, std::string_view call_id);
  // Removes the oldest record (see `oldest()`), which must exist, and answers
  // its size.
  std::int64_t erase_oldest();

  // The record with the earliest timestamp; among equals, the one of the
  // thread created first, then the one stored first in that thread.
  const Entry* oldest() const;
  // Ask the processor to load what a look-up of the key, or removing the
  // oldest record, reads, so that the cache misses of one store overlap.
  void prefetch(std::string_view thread_id, std::string_view call_id) const;
  void prefetch_oldest() const noexcept;
  std::size_t size() const noexcept { return slots_.size(); }
  bool empty() const noexcept { return size() == 0; }
  bool has_thread(std::string_view thread_id) const;
  // The thread's records in the order they were stored.
  std::vector<const ToolOutput*> thread_records(std::string_view thread_id) const;
  // Every (thread id, record), threads in creation order, records in store order.
  void for_each(const std::function<void(const std::string&, const ToolOutput&)>& visit) const;
  void clear();

 private:
  static constexpr std::uint32_t NONE = common::SlotTable::NONE;

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  struct Thread {
    std::string id;
    // The creation number of the thread, which orders equal timestamps
    // across threads and keys its records in the look-up table.
    std::uint64_t rank = 0;
    std::uint64_t next_stored_order = 0;
    std::size_t count = 0;
    std::uint32_t first_stored = NONE;
    std::uint32_t last_stored = NONE;
    Hook in_order;
  };
  using ThreadOrder = boost::intrusive::list<Thread, boost::intrusive::member_hook<Thread, Hook, &Thread::in_order>,
                                             boost::intrusive::constant_time_size<false>>;

  static std::uint32_t hash_of(const Thread& thread, std::string_view call_id) noexcept;
  const Thread* thread_of(std::string_view thread_id) const;
  std::uint32_t find_number(const Thread& thread, std::string_view call_id, std::uint32_t hash) const;

  // Entries live in blocks, each twice the size of the one before, so that
  // their addresses stay put while the pool grows and a large pool sits on
  // huge pages; an entry is made when first taken, freed entries are reused
  // last freed first.
  Entry& entry(std::uint32_t number) noexcept;
  const Entry& entry(std::uint32_t number) const noexcept;
  std::uint32_t take_entry();
  void free_entry(std::uint32_t number) noexcept;
  void release_entries() noexcept;

  void link_by_age(std::uint32_t number);
  void unlink(std::uint32_t number) noexcept;
  std::int64_t remove(std::uint32_t number);

  std::vector<Entry*> blocks_;
  std::uint32_t entries_made_ = 0;
  std::uint32_t free_entries_ = NONE;
  std::uint32_t oldest_ = NONE;
  std::uint32_t newest_ = NONE;
  common::SlotTable slots_;
  // Thread ids to their threads; a thread's address stays put while it lives.
  boost::unordered_flat_map<std::string, std::unique_ptr<Thread>, TextHash, std::equal_to<>> threads_;
  ThreadOrder thread_order_;
  // Numbers threads in creation order; a thread created again after losing
  // its last record counts as new.
  std::uint64_t next_thread_rank_ = 0;
};

}  // namespace tarn_agents
