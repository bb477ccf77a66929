#pragma once
// A storage provider for tests that keeps values in a map, records the keys it
// is asked to delete, and fails on request the way real providers fail.

#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tarn_agents/storage/providers/base.hpp"

namespace common = tarn_agents::common;

namespace tarn_agents::testing {

class ScriptedProvider : public BaseStorageProvider {
 public:
  enum class ClearBehaviour { Clears, Refuses, Fails };

  std::map<std::string, boost::json::value> values;
  std::vector<std::string> deleted;
  std::exception_ptr store_error;
  std::exception_ptr retrieve_error;
  std::set<std::string> failing_deletes;
  ClearBehaviour clear_behaviour = ClearBehaviour::Clears;

  void store(const std::string& key, boost::json::value data) override {
    if (store_error) std::rethrow_exception(store_error);
    values[key] = std::move(data);
  }
  boost::json::value retrieve(const std::string& key) override {
    if (retrieve_error) std::rethrow_exception(retrieve_error);
    const auto found = values.find(key);
    if (found == values.end()) throw common::KeyError("Key '" + key + "' not found");
    return found->second;
  }
  bool exists(const std::string& key) override { return values.count(key) != 0; }
  void delete_key(const std::string& key) override {
    deleted.push_back(key);
    if (failing_deletes.count(key) != 0) throw StorageError("delete refused for " + key);
    values.erase(key);
  }
  void clear() override {
    switch (clear_behaviour) {
      case ClearBehaviour::Clears: values.clear(); return;
      case ClearBehaviour::Refuses: throw common::NotImplementedError("clear is not supported");
      case ClearBehaviour::Fails: throw StorageError("bucket unavailable");
    }
  }

 protected:
  std::vector<std::string> list_keys_with_prefix(const std::string&) override {
    throw common::NotImplementedError("listing is not supported");
  }
};

}  // namespace tarn_agents::testing
