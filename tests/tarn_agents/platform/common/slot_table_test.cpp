#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <unordered_map>

#include "tarn_agents/platform/common/slot_table.hpp"

namespace tarn_agents::common {
namespace {

// Hashes from a tiny range make long clusters that wrap around the end of the
// table, so removal has to shift entries across the wrap; a growth happens
// along the way. Every held number must stay findable, every removed one gone.
TEST(SlotTable, FindsEveryHeldNumberThroughCollidingInsertsAndRemovals) {
  for (const std::uint32_t hash_range : {1u, 3u, 40u, 1u << 20}) {
    SCOPED_TRACE(hash_range);
    SlotTable table;
    std::unordered_map<std::uint32_t, std::uint32_t> held;  // number -> hash
    std::mt19937 random(7);
    std::uint32_t next_number = 0;
    for (int step = 0; step < 3000; ++step) {
      const bool remove = !held.empty() && random() % 3 == 0;
      if (remove) {
        auto victim = held.begin();
        std::advance(victim, random() % held.size());
        table.erase(victim->second, victim->first);
        held.erase(victim);
      } else if (held.size() < 300) {
        // High hashes land at the table's end, so clusters wrap.
        const std::uint32_t hash = std::numeric_limits<std::uint32_t>::max() - random() % hash_range;
        table.insert(hash, next_number);
        held.emplace(next_number++, hash);
      }
      ASSERT_EQ(table.size(), held.size());
      if (step % 50 != 0) continue;
      for (const auto& [number, hash] : held) {
        ASSERT_EQ(table.find(hash, [&](std::uint32_t n) { return n == number; }), number) << "step " << step;
      }
      for (const auto& [number, hash] : held) {
        ASSERT_EQ(table.find(hash, [&](std::uint32_t n) { return n == next_number; }), SlotTable::NONE);
      }
    }
    // Removing what is not held changes nothing.
    table.erase(5, next_number + 1);
    EXPECT_EQ(table.size(), held.size());
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.find(0, [](std::uint32_t) { return true; }), SlotTable::NONE);
  }
}

}  // namespace
}  // namespace tarn_agents::common
