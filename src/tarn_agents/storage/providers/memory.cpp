#include "tarn_agents/storage/providers/memory.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tarn_agents {

namespace {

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

std::uint32_t InMemoryStorageProvider::hash_of(std::string_view key) noexcept {
  return common::SlotTable::reduce(std::hash<std::string_view>{}(key));
}

std::uint32_t InMemoryStorageProvider::find(std::string_view key, std::uint32_t hash) const {
  return slots_.find(hash, [&](std::uint32_t number) { return entries_[number].key == key; });
}

void InMemoryStorageProvider::add(const std::string& key, std::uint32_t hash, boost::json::value data) {
  std::string owned_key = key;
  std::uint32_t number = free_entries_;
  if (number == common::SlotTable::NONE) {
    if (entries_.size() >= Stored::HELD) throw std::length_error("too many stored values");
    entries_.emplace_back();
    number = static_cast<std::uint32_t>(entries_.size() - 1);
    try {
      slots_.insert(hash, number);
    } catch (...) {
      entries_.pop_back();
      throw;
    }
  } else {
    slots_.insert(hash, number);
    free_entries_ = entries_[number].next_free;
  }
  // Nothing below fails: the value keeps its own memory resource, as a
  // moved-from construction does.
  Stored& entry = entries_[number];
  entry.key = std::move(owned_key);
  std::destroy_at(&entry.value);
  std::construct_at(&entry.value, std::move(data));
  entry.order = next_order_++;
  entry.hash = hash;
  entry.next_free = Stored::HELD;
}

void InMemoryStorageProvider::store(const std::string& key, boost::json::value data) {
  std::lock_guard lock(mutex_);
  try {
    const std::uint32_t hash = hash_of(key);
    const std::uint32_t number = find(key, hash);
    // A key stored again keeps its place in the insertion order.
    if (number != common::SlotTable::NONE) entries_[number].value = std::move(data);
    else add(key, hash, std::move(data));
  } catch (const std::exception& e) {
    throw StorageError(std::string("Failed to store data in memory: ") + e.what(), std::current_exception());
  }
}

boost::json::value InMemoryStorageProvider::retrieve(const std::string& key) {
  std::lock_guard lock(mutex_);
  const std::uint32_t number = find(key, hash_of(key));
  if (number == common::SlotTable::NONE) throw common::KeyError("Key '" + key + "' not found in memory storage");
  return entries_[number].value;
}

bool InMemoryStorageProvider::exists(const std::string& key) {
  std::lock_guard lock(mutex_);
  return find(key, hash_of(key)) != common::SlotTable::NONE;
}

void InMemoryStorageProvider::delete_key(const std::string& key) {
  std::lock_guard lock(mutex_);
  const std::uint32_t hash = hash_of(key);
  const std::uint32_t number = find(key, hash);
  if (number == common::SlotTable::NONE) return;
  slots_.erase(hash, number);
  Stored& entry = entries_[number];
  entry.key = std::string();
  entry.value = nullptr;
  entry.next_free = free_entries_;
  free_entries_ = number;
}

void InMemoryStorageProvider::prefetch(std::string_view key) const {
  std::lock_guard lock(mutex_);
  slots_.prefetch(hash_of(key));
}

std::vector<std::string> InMemoryStorageProvider::list_keys_with_prefix(const std::string& prefix) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::uint64_t, const std::string*>> matching;
  for (const Stored& stored : entries_) {
    if (stored.held() && stored.key.starts_with(prefix)) matching.emplace_back(stored.order, &stored.key);
  }
  std::sort(matching.begin(), matching.end());
  std::vector<std::string> keys;
  keys.reserve(matching.size());
  for (const auto& [order, key] : matching) keys.push_back(*key);
  return keys;
}

void InMemoryStorageProvider::clear() {
  std::lock_guard lock(mutex_);
  decltype(entries_)().swap(entries_);
  slots_.clear();
  free_entries_ = common::SlotTable::NONE;
}

std::size_t InMemoryStorageProvider::size_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const Stored& stored : entries_) {
    if (stored.held()) total += own_size(stored.value);
  }
  return total;
}

std::size_t InMemoryStorageProvider::count() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

}  // namespace tarn_agents
