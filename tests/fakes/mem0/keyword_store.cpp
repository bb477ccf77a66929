#include "fakes/mem0/keyword_store.hpp"

#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/time_text.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace fake_mem0 {

namespace json = boost::json;

namespace {

const std::set<std::string> COMMON_WORDS{"the", "and", "what", "who", "you", "your", "are", "for", "with", "that",
                                         "this", "have", "has", "does", "did", "was", "not", "but", "can", "any",
                                         "about", "from", "how", "which", "there"};

std::set<std::string> words_of(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  auto flush = [&] {
    if (word.size() >= 3 && !COMMON_WORDS.contains(word)) words.insert(word);
    word.clear();
  };
  for (unsigned char c : text) {
    if (std::isalnum(c) || c >= 0x80) {
      word.push_back(static_cast<char>(std::tolower(c)));
    } else {
      flush();
    }
  }
  flush();
  return words;
}

}  // namespace

StoredMemory KeywordStore::add(const std::string& user_id, const std::string& text) {
  StoredMemory memory{tarn_agents::common::uuid4(), text, user_id, tarn_agents::common::utc_now_iso()};
  by_user_[user_id].push_back(memory);
  return memory;
}

std::vector<json::object> KeywordStore::search(const std::string& user_id, const std::string& query,
                                               std::size_t top_k) const {
  auto found = by_user_.find(user_id);
  if (found == by_user_.end()) return {};
  const auto query_words = words_of(query);
  if (query_words.empty()) return {};
  struct Hit {
    std::size_t shared;
    std::size_t order;
    const StoredMemory* memory;
  };
  std::vector<Hit> hits;
  for (std::size_t i = 0; i < found->second.size(); ++i) {
    const auto memory_words = words_of(found->second[i].memory);
    std::size_t shared = 0;
    for (const auto& word : query_words) shared += memory_words.contains(word) ? 1 : 0;
    if (shared > 0) hits.push_back({shared, i, &found->second[i]});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.shared != b.shared ? a.shared > b.shared : a.order > b.order;
  });
  if (hits.size() > top_k) hits.resize(top_k);
  std::vector<json::object> records;
  for (const auto& hit : hits) {
    const double score = static_cast<double>(hit.shared) / static_cast<double>(query_words.size());
    records.push_back(json::object{{"id", hit.memory->id},
                                   {"memory", hit.memory->memory},
                                   {"user_id", hit.memory->user_id},
                                   {"score", score},
                                   {"categories", json::array{}},
                                   {"metadata", nullptr},
                                   {"created_at", hit.memory->created_at},
                                   {"updated_at", hit.memory->created_at}});
  }
  return records;
}

std::vector<StoredMemory> KeywordStore::memories_of(const std::string& user_id) const {
  auto found = by_user_.find(user_id);
  return found == by_user_.end() ? std::vector<StoredMemory>{} : found->second;
}

}  // namespace fake_mem0
