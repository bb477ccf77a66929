#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tarn_agents/utils/langgraph/detail/tool_output_index.hpp"

namespace tarn_agents {
namespace {

using namespace std::chrono_literals;

// What the index must answer, kept the plain way: a list of records, the
// oldest found by scanning, a thread's records by sorting.
class ModelIndex {
 public:
  struct Record {
    std::string thread_id;
    std::string call_id;
    ToolOutputTime timestamp;
    std::uint64_t thread_rank;
    std::uint64_t stored;
    std::int64_t size_bytes;
  };

  bool holds(const std::string& thread_id, const std::string& call_id) const {
    return find(thread_id, call_id) != records_.end();
  }
  void insert(const std::string& thread_id, const std::string& call_id, ToolOutputTime timestamp, std::int64_t size) {
    const bool thread_held =
        std::any_of(records_.begin(), records_.end(), [&](const Record& r) { return r.thread_id == thread_id; });
    if (!thread_held) ranks_[thread_id] = next_rank_++;
    records_.push_back({thread_id, call_id, timestamp, ranks_[thread_id], next_stored_++, size});
  }
  std::int64_t erase(const std::string& thread_id, const std::string& call_id) {
    const auto found = find(thread_id, call_id);
    const std::int64_t size = found->size_bytes;
    records_.erase(found);
    return size;
  }
  const Record* oldest() const {
    const auto found = std::min_element(records_.begin(), records_.end(), [](const Record& a, const Record& b) {
      return std::tie(a.timestamp, a.thread_rank, a.stored) < std::tie(b.timestamp, b.thread_rank, b.stored);
    });
    return found == records_.end() ? nullptr : &*found;
  }
  // (thread id, call id) over all threads by creation, records by store order.
  std::vector<std::pair<std::string, std::string>> listing() const {
    std::vector<Record> sorted = records_;
    std::sort(sorted.begin(), sorted.end(), [](const Record& a, const Record& b) {
      return std::tie(a.thread_rank, a.stored) < std::tie(b.thread_rank, b.stored);
    });
    std::vector<std::pair<std::string, std::string>> listed;
    for (const Record& r : sorted) listed.emplace_back(r.thread_id, r.call_id);
    return listed;
  }
  std::size_t size() const { return records_.size(); }
  void clear() { records_.clear(); }

 private:
  std::vector<Record>::const_iterator find(const std::string& thread_id, const std::string& call_id) const {
    return std::find_if(records_.begin(), records_.end(),
                        [&](const Record& r) { return r.thread_id == thread_id && r.call_id == call_id; });
  }

  std::vector<Record> records_;
  std::map<std::string, std::uint64_t> ranks_;
  std::uint64_t next_rank_ = 0;
  std::uint64_t next_stored_ = 0;
};

std::vector<std::pair<std::string, std::string>> listing(const ToolOutputIndex& index) {
  std::vector<std::pair<std::string, std::string>> listed;
  index.for_each(
      [&](const std::string& thread_id, const ToolOutput& record) { listed.emplace_back(thread_id, record.call_id); });
  return listed;
}

// A store at capacity as the manager runs it (overwrite, evict the oldest,
// insert), mixed with removals by key, on few threads and call ids so that
// threads empty and come back, keys return, timestamps tie and the clock
// sometimes steps back. Entries are reused many times over.
TEST(ToolOutputIndex, AgreesWithAPlainModelThroughStoresEvictionsAndRemovals) {
  for (const std::size_t capacity : {1u, 5u, 40u}) {
    SCOPED_TRACE(capacity);
    ToolOutputIndex index;
    ModelIndex model;
    std::mt19937 random(11);
    auto now = ToolOutputTime{} + 1000h;
    for (int step = 0; step < 4000; ++step) {
      const std::string thread_id = "t" + std::to_string(random() % 6);
      const std::string call_id = "c" + std::to_string(random() % 30);
      const unsigned tick = random() % 10;
      if (tick < 4)
        now += 1s;
      else if (tick == 4)
        now -= 3s;
      if (random() % 5 == 0) {
        if (model.holds(thread_id, call_id)) {
          EXPECT_EQ(index.erase(thread_id, call_id), model.erase(thread_id, call_id));
        } else {
          EXPECT_EQ(index.erase(thread_id, call_id), std::nullopt);
        }
      } else {
        if (model.holds(thread_id, call_id)) {
          EXPECT_EQ(index.erase(thread_id, call_id), model.erase(thread_id, call_id));
        }
        if (model.size() >= capacity) {
          const ModelIndex::Record& expected = *model.oldest();
          const ToolOutputIndex::Entry* oldest = index.oldest();
          ASSERT_NE(oldest, nullptr);
          ASSERT_EQ(std::pair(oldest->thread_id(), oldest->record.call_id),
                    std::pair(expected.thread_id, expected.call_id))
              << "step " << step;
          EXPECT_EQ(index.erase_oldest(), model.erase(expected.thread_id, expected.call_id));
        }
        const auto size = static_cast<std::int64_t>(random() % 1000);
        index.insert(thread_id, ToolOutput{.call_id = call_id, .timestamp = now, .size_bytes = size});
        model.insert(thread_id, call_id, now, size);
      }
      ASSERT_EQ(index.size(), model.size());
      const ToolOutput* found = index.find(thread_id, call_id);
      ASSERT_EQ(found != nullptr, model.holds(thread_id, call_id));
      if (found != nullptr) {
        EXPECT_EQ(found->call_id, call_id);
      }
      if (step % 25 == 0) {
        ASSERT_EQ(listing(index), model.listing()) << "step " << step;
        for (int t = 0; t < 6; ++t) {
          const std::string id = "t" + std::to_string(t);
          std::vector<std::string> expected;
          for (const auto& [held_thread, held_call] : model.listing()) {
            if (held_thread == id) expected.push_back(held_call);
          }
          std::vector<std::string> records;
          for (const ToolOutput* record : index.thread_records(id)) records.push_back(record->call_id);
          EXPECT_EQ(records, expected);
          EXPECT_EQ(index.has_thread(id), !expected.empty());
        }
      }
    }
    index.clear();
    model.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.oldest(), nullptr);
    EXPECT_TRUE(listing(index).empty());
    index.insert("t", ToolOutput{.call_id = "again", .timestamp = now});
    EXPECT_NE(index.find("t", "again"), nullptr);
  }
}

}  // namespace
}  // namespace tarn_agents
