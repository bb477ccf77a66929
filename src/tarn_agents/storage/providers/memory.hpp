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
#include <boost/unordered/unordered_flat_map.hpp>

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

 protected:
  // Keys in order of first insertion; a key deleted and stored again moves to
  // the end, a key stored again in place keeps its position.
  std::vector<std::string> list_keys_with_prefix(const std::string& prefix) override;

 private:
  // One open-addressing table holds each key with its value in the same slot,
  // so that a look-up reads one slot and no second structure behind it (with
  // a million entries every extra structure is another cache miss). The
  // insertion order that `list_keys` reports is kept as a number given at
  // first insertion, sorted on only when listing.
  struct Stored {
    Stored(boost::json::value stored_value, std::uint64_t first_inserted)
        : value(std::move(stored_value)), order(first_inserted) {}
    boost::json::value value;
    std::uint64_t order;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };

  // A provider may be shared by several managers on several threads.
  mutable std::mutex mutex_;
  boost::unordered_flat_map<std::string, Stored, TextHash, std::equal_to<>> table_;
  std::uint64_t next_order_ = 0;
};

}  // namespace tarn_agents
