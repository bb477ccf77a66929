#pragma once
// The manager's table of held output records: per thread by call id, with
// the orders that its operations need:
// - all records by timestamp (oldest first: eviction and the expiry sweep
//   take from the front), kept in O(1) per change; among equal timestamps the
//   records of the thread created first come first, and within a thread the
//   one stored first;
// - threads in the order they were created, and each thread's records in the
//   order they were stored (clearing key by key, summaries). The latter is
//   recovered by sorting when asked for, so that storing and evicting a record
//   touch no other record of its thread: with many records held, each record
//   touched is a likely cache miss.
// A thread exists exactly while it holds a record.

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

namespace tarn_agents {

class ToolOutputIndex {
  using Hook = boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;
  struct Thread;

 public:
  struct Entry {
    ToolOutput record;
    // The record's thread, which outlives it.
    const Thread* thread = nullptr;
    // Numbers the thread's records in the order they were stored.
    std::uint64_t stored_order = 0;
    Hook by_age;

    const std::string& thread_id() const noexcept;
    // The order in which the record's thread was created.
    std::uint64_t thread_rank() const noexcept;
  };

  const ToolOutput* find(std::string_view thread_id, std::string_view call_id) const;
  // Adds a record under a call id that the thread does not hold yet. Its
  // place by age is found from the newest end, so a clock that never goes
  // back makes this O(1) apart from stepping past records of the same
  // timestamp in newer threads.
  void insert(std::string_view thread_id, ToolOutput record);
  // Removes the record and answers its size, or none when it is not held.
  std::optional<std::int64_t> erase(std::string_view thread_id, std::string_view call_id);

  // The record with the earliest timestamp; among equals, the one of the
  // thread created first, then the one stored first in that thread.
  const Entry* oldest() const;
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  bool has_thread(std::string_view thread_id) const;
  // The thread's records in the order they were stored.
  std::vector<const ToolOutput*> thread_records(std::string_view thread_id) const;
  // Every (thread id, record), threads in creation order, records in store order.
  void for_each(const std::function<void(const std::string&, const ToolOutput&)>& visit) const;
  void clear();

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  using ByAge = boost::intrusive::list<Entry, boost::intrusive::member_hook<Entry, Hook, &Entry::by_age>,
                                       boost::intrusive::constant_time_size<false>>;
  struct Thread {
    std::string id;
    // The creation number of the thread, which orders equal timestamps
    // across threads.
    std::uint64_t rank = 0;
    std::uint64_t next_stored_order = 0;
    // The call id is kept in the table's own slot, so that a look-up compares
    // it there and reads the record only once found.
    boost::unordered_flat_map<std::string, std::unique_ptr<Entry>, TextHash, std::equal_to<>> by_call_id;
    Hook in_order;
  };
  using ThreadOrder = boost::intrusive::list<Thread, boost::intrusive::member_hook<Thread, Hook, &Thread::in_order>,
                                             boost::intrusive::constant_time_size<false>>;

  // The thread's records in the order they were stored.
  static std::vector<const Entry*> stored_in_order(const Thread& thread);

  // The lists only link what the maps own; destroying an entry or a thread
  // unlinks it. Entries and threads live in their own allocations, so the
  // open-addressing maps may move their slots freely.
  ByAge by_age_;
  ThreadOrder thread_order_;
  boost::unordered_flat_map<std::string, std::unique_ptr<Thread>, TextHash, std::equal_to<>> threads_;
  std::size_t size_ = 0;
  // Numbers threads in creation order; a thread created again after losing
  // its last record counts as new.
  std::uint64_t next_thread_rank_ = 0;
};

}  // namespace tarn_agents
