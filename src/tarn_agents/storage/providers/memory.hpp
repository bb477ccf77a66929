#pragma once
// Storage provider that keeps every value in a table in process memory: the
// fastest provider, limited only by available memory; meant for small and
// medium data, temporary storage, development and tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "tarn_agents/platform/common/huge_pages.hpp"
#include "tarn_agents/platform/common/slot_table.hpp"
#include "tarn_agents/storage/providers/base.hpp"

namespace tarn_agents {

class InMemoryStorageProvider : public BaseStorageProvider {
 public:
  InMemoryStorageProvider() = default;

  void store(const std::string& key, boost::json::value data) override;
  // A copy of the stored value (the table keeps its own).
  boost::json::value retrieve(const std::string& key) override;
  bool exists(const std::string& key) override;
  void delete_key(const std::string& key) override;
  void clear() override;

  // Approximate memory held by the stored values themselves: each value's own
  // representation, not the values it refers to; keys are not counted.
  std::size_t size_bytes() const;
  std::size_t count() const;

  // Asks the processor to load where `key` is looked up, so that a caller
  // that knows its next keys early overlaps their cache misses. Only a hint:
  // changes nothing.
  void prefetch(std::string_view key) const;

 protected:
  // Keys in order of first insertion; a key deleted and stored again moves to
  // the end, a key stored again in place keeps its position.
  std::vector<std::string> list_keys_with_prefix(const std::string& prefix) override;

 private:
  // Each key with its value lives in one pooled entry; the look-up table
  // beside the pool holds only entry numbers and hashes, so that a look-up
  // reads one line of slots and one entry (with a million entries every
  // extra structure is another cache miss). A deleted entry is reused by the
  // next new key while it is still cached. The insertion order that
  // `list_keys` reports is kept as a number given at first insertion, sorted
  // on only when listing.
  // One cache line per entry.
  struct alignas(64) Stored {
    static constexpr std::uint32_t HELD = common::SlotTable::NONE - 1;

    std::string key;
    boost::json::value value;
    std::uint64_t order = 0;
    std::uint32_t hash = 0;
    // HELD while the entry holds a value; otherwise the next free entry (or
    // NONE).
    std::uint32_t next_free = common::SlotTable::NONE;

    bool held() const noexcept { return next_free == HELD; }
  };

  static std::uint32_t hash_of(std::string_view key) noexcept;
  // The entry number under `key`, or NONE; the caller holds the lock.
  std::uint32_t find(std::string_view key, std::uint32_t hash) const;
  void add(const std::string& key, std::uint32_t hash, boost::json::value data);

  // A provider may be shared by several managers on several threads.
  mutable std::mutex mutex_;
  std::vector<Stored, common::HugePageAllocator<Stored>> entries_;
  common::SlotTable slots_;
  std::uint32_t free_entries_ = common::SlotTable::NONE;
  std::uint64_t next_order_ = 0;
};

}  // namespace tarn_agents
