#include "tarn_agents/storage/providers/memory.hpp"

#include <algorithm>
#include <exception>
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

void InMemoryStorageProvider::store(const std::string& key, boost::json::value data) {
  std::lock_guard lock(mutex_);
  try {
    // `data` is moved from only when a new entry is made.
    const auto [entry, added] = table_.try_emplace(key, std::move(data), next_order_);
    if (added) ++next_order_;
    else entry->second.value = std::move(data);
  } catch (const std::exception& e) {
    throw StorageError(std::string("Failed to store data in memory: ") + e.what(), std::current_exception());
  }
}

boost::json::value InMemoryStorageProvider::retrieve(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = table_.find(key);
  if (found == table_.end()) throw common::KeyError("Key '" + key + "' not found in memory storage");
  return found->second.value;
}

bool InMemoryStorageProvider::exists(const std::string& key) {
  std::lock_guard lock(mutex_);
  return table_.contains(key);
}

void InMemoryStorageProvider::delete_key(const std::string& key) {
  std::lock_guard lock(mutex_);
  table_.erase(key);
}

std::vector<std::string> InMemoryStorageProvider::list_keys_with_prefix(const std::string& prefix) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::uint64_t, const std::string*>> matching;
  for (const auto& [key, stored] : table_) {
    if (key.starts_with(prefix)) matching.emplace_back(stored.order, &key);
  }
  std::sort(matching.begin(), matching.end());
  std::vector<std::string> keys;
  keys.reserve(matching.size());
  for (const auto& [order, key] : matching) keys.push_back(*key);
  return keys;
}

void InMemoryStorageProvider::clear() {
  std::lock_guard lock(mutex_);
  table_.clear();
}

std::size_t InMemoryStorageProvider::size_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& [key, stored] : table_) total += own_size(stored.value);
  return total;
}

std::size_t InMemoryStorageProvider::count() const {
  std::lock_guard lock(mutex_);
  return table_.size();
}

}  // namespace tarn_agents
