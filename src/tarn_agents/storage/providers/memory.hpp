#pragma once
// Storage provider that keeps every value in a table in process memory: the
// fastest provider, limited only by available memory; meant for small and
// medium data, temporary storage, development and tests.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>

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
  struct Entry {
    std::string key;
    mutable boost::json::value value;  // replaced in place; the key is the index
  };
  using Table = boost::multi_index_container<
      Entry, boost::multi_index::indexed_by<
                 boost::multi_index::sequenced<>,
                 boost::multi_index::hashed_unique<boost::multi_index::member<Entry, std::string, &Entry::key>>>>;

  // A provider may be shared by several managers on several threads.
  mutable std::mutex mutex_;
  Table storage_;
};

}  // namespace tarn_agents
