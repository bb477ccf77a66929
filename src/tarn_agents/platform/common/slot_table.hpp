#pragma once
// The look-up half of a large hash table whose entries live elsewhere (in a
// pool, by number): open addressing with linear probing, each 8-byte slot
// holding an entry's number and the 32-bit hash of its key, nothing else. A
// look-up reads one cache line of slots in the common case and reads an entry
// only on a full hash match; removal shifts the rest of its cluster back (no
// tombstones), so neither a look-up nor a growth ever reads an entry. At most
// half of the slots are in use. Huge pages back a large table.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "tarn_agents/platform/common/huge_pages.hpp"

namespace tarn_agents::common {

class SlotTable {
 public:
  static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

  // A well-spread 32-bit table hash of a 64-bit key hash.
  static std::uint32_t reduce(std::uint64_t hash) noexcept {
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    return static_cast<std::uint32_t>(hash >> 32);
  }

  // The number held under `hash` for which `matches(number)` is true, or NONE.
  template <class Matches>
  std::uint32_t find(std::uint32_t hash, Matches matches) const {
    if (slots_.empty()) return NONE;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.number == NONE) return NONE;
      if (slot.hash == hash && matches(slot.number)) return slot.number;
    }
  }
  // Adds a number that is not held yet.
  void insert(std::uint32_t hash, std::uint32_t number);
  // Removes a held number.
  void erase(std::uint32_t hash, std::uint32_t number);
  // Asks the processor to load the slots where `hash` is looked up.
  void prefetch(std::uint32_t hash) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
  }
  std::size_t size() const noexcept { return size_; }
  void clear() noexcept;

 private:
  struct Slot {
    std::uint32_t number = NONE;
    std::uint32_t hash = 0;
  };

  void place(Slot slot);
  void grow();

  std::vector<Slot, HugePageAllocator<Slot>> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tarn_agents::common
