#pragma once
// The fake service's memories: per user id, in the order they were added,
// found by the words they share with a query.

#include <boost/json/object.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace fake_mem0 {

struct StoredMemory {
  std::string id;
  std::string memory;
  std::string user_id;
  std::string created_at;
};

class KeywordStore {
 public:
  // Keeps `text` as one memory of `user_id`; returns it.
  StoredMemory add(const std::string& user_id, const std::string& text);

  // The memories of `user_id` sharing at least one word (three letters or
  // more, common words left out, case ignored) with `query`, the most shared
  // words first and the newest first among equals, at most `top_k`; each a
  // record as the service returns it, with its "score" (shared words over
  // query words).
  std::vector<boost::json::object> search(const std::string& user_id, const std::string& query,
                                          std::size_t top_k) const;

  std::vector<StoredMemory> memories_of(const std::string& user_id) const;

 private:
  std::map<std::string, std::vector<StoredMemory>> by_user_;
};

}  // namespace fake_mem0
