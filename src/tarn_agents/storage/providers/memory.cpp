#include "tarn_agents/storage/providers/memory.hpp"

#include <exception>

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
    auto& by_key = storage_.get<1>();
    if (auto found = by_key.find(key); found != by_key.end()) {
      found->value = std::move(data);
    } else {
      storage_.push_back(Entry{key, std::move(data)});
    }
  } catch (const std::exception& e) {
    throw StorageError(std::string("Failed to store data in memory: ") + e.what(), std::current_exception());
  }
}

boost::json::value InMemoryStorageProvider::retrieve(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto& by_key = storage_.get<1>();
  const auto found = by_key.find(key);
  if (found == by_key.end()) throw common::KeyError("Key '" + key + "' not found in memory storage");
  return found->value;
}

bool InMemoryStorageProvider::exists(const std::string& key) {
  std::lock_guard lock(mutex_);
  return storage_.get<1>().count(key) != 0;
}

void InMemoryStorageProvider::delete_key(const std::string& key) {
  std::lock_guard lock(mutex_);
  storage_.get<1>().erase(key);
}

std::vector<std::string> InMemoryStorageProvider::list_keys_with_prefix(const std::string& prefix) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  for (const Entry& entry : storage_) {
    if (entry.key.starts_with(prefix)) keys.push_back(entry.key);
  }
  return keys;
}

void InMemoryStorageProvider::clear() {
  std::lock_guard lock(mutex_);
  storage_.clear();
}

std::size_t InMemoryStorageProvider::size_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const Entry& entry : storage_) total += own_size(entry.value);
  return total;
}

std::size_t InMemoryStorageProvider::count() const {
  std::lock_guard lock(mutex_);
  return storage_.size();
}

}  // namespace tarn_agents
