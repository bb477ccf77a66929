#include "tarn_agents/platform/common/slot_table.hpp"

#include <stdexcept>
#include <utility>

namespace tarn_agents::common {

namespace {

constexpr std::size_t FIRST_CAPACITY = 16;

}  // namespace

void SlotTable::insert(std::uint32_t hash, std::uint32_t number) {
  if (number == NONE) throw std::invalid_argument("slot table: reserved number");
  if ((size_ + 1) * 2 > slots_.size()) grow();
  place(Slot{number, hash});
  ++size_;
}

void SlotTable::place(Slot slot) {
  std::size_t i = slot.hash & mask_;
  while (slots_[i].number != NONE) i = (i + 1) & mask_;
  slots_[i] = slot;
}

void SlotTable::grow() {
  const std::size_t capacity = slots_.empty() ? FIRST_CAPACITY : slots_.size() * 2;
  if (capacity > std::size_t{1} << 33) throw std::length_error("slot table: too many records");
  decltype(slots_) old(capacity);
  std::swap(old, slots_);
  mask_ = capacity - 1;
  for (const Slot& slot : old) {
    if (slot.number != NONE) place(slot);
  }
}

void SlotTable::erase(std::uint32_t hash, std::uint32_t number) {
  if (slots_.empty()) return;
  std::size_t hole = hash & mask_;
  while (slots_[hole].number != number) {
    if (slots_[hole].number == NONE) return;
    hole = (hole + 1) & mask_;
  }
  // Every later slot of the cluster whose home lies at or before the hole
  // moves into it, so that no look-up meets an empty slot before its number.
  for (std::size_t i = (hole + 1) & mask_; slots_[i].number != NONE; i = (i + 1) & mask_) {
    const std::size_t home = slots_[i].hash & mask_;
    if (((i - home) & mask_) >= ((i - hole) & mask_)) {
      slots_[hole] = slots_[i];
      hole = i;
    }
  }
  slots_[hole] = Slot{};
  --size_;
}

void SlotTable::clear() noexcept {
  decltype(slots_)().swap(slots_);
  mask_ = 0;
  size_ = 0;
}

}  // namespace tarn_agents::common
