#include "tarn_agents/storage/providers/memory.hpp"

#include <exception>

namespace tarn_agents {

namespace {

// Below this many deleted slots compaction is not worth its pass.
constexpr std::size_t MIN_DEAD_SLOTS_TO_COMPACT = 64;

// The size of a value's own representation: the value slot plus the buffer it
// owns directly (a text's characters, an array's or object's slots).
std::size_t own_size(const boost::json::value& value) {
  std::size_t size = sizeof(boost::json::value);
  if (const auto* text = value.if_string()) size += text->capacity();
  else if (const auto* array = value.if_array()) size += array->capacity() * sizeof(boost::json::value);
  else if (const auto* object = value.if_object()) size += object->capacity() * sizeof(boost::json::key_value_pair);
  return size;
}

}  // namespace

void InMemoryStorageProvider::store(const std::string& key, boost::json::value data) {
  std::lock_guard lock(mutex_);
  try {
    if (const auto found = index_.find(key); found != index_.end()) {
      slots_[found->second].value = std::move(data);
      return;
    }
    slots_.push_back(Slot{key, std::move(data)});
    try {
      index_.emplace(key, slots_.size() - 1);
    } catch (...) {
      slots_.pop_back();
      throw;
    }
  } catch (const std::exception& e) {
    throw StorageError(std::string("Failed to store data in memory: ") + e.what(), std::current_exception());
  }
}

boost::json::value InMemoryStorageProvider::retrieve(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) throw common::KeyError("Key '" + key + "' not found in memory storage");
  return slots_[found->second].value;
}

bool InMemoryStorageProvider::exists(const std::string& key) {
  std::lock_guard lock(mutex_);
  return index_.contains(key);
}

void InMemoryStorageProvider::delete_key(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return;
  Slot& slot = slots_[found->second];
  index_.erase(found);
  slot = Slot{{}, nullptr, false};
  ++dead_slots_;
  if (dead_slots_ >= MIN_DEAD_SLOTS_TO_COMPACT && dead_slots_ > index_.size()) compact();
}

void InMemoryStorageProvider::compact() {
  std::size_t next = 0;
  for (Slot& slot : slots_) {
    if (!slot.live) continue;
    index_.find(slot.key)->second = next;
    if (&slots_[next] != &slot) slots_[next] = std::move(slot);
    ++next;
  }
  slots_.resize(next);
  dead_slots_ = 0;
}

std::vector<std::string> InMemoryStorageProvider::list_keys_with_prefix(const std::string& prefix) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  for (const Slot& slot : slots_) {
    if (slot.live && slot.key.starts_with(prefix)) keys.push_back(slot.key);
  }
  return keys;
}

void InMemoryStorageProvider::clear() {
  std::lock_guard lock(mutex_);
  index_.clear();
  slots_.clear();
  dead_slots_ = 0;
}

std::size_t InMemoryStorageProvider::size_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const Slot& slot : slots_) {
    if (slot.live) total += own_size(slot.value);
  }
  return total;
}

std::size_t InMemoryStorageProvider::count() const {
  std::lock_guard lock(mutex_);
  return index_.size();
}

}  // namespace tarn_agents
