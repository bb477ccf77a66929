// The memory contract's message operations, on the simple list memory and on
// a memory that fails to store one message.

#include <gtest/gtest.h>

#include "tarn_agents/memory/simple_memory.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <type_traits>

namespace common = tarn_agents::common;
using tarn_agents::BaseMemory;
using tarn_agents::ChatMessage;
using tarn_agents::SimpleMemory;

namespace tarn_agents::testing {
namespace {

TEST(SimpleMemory, KeepsMessagesInOrder) {
  SimpleMemory memory;
  EXPECT_TRUE(memory.get_messages().empty());
  EXPECT_EQ(memory.get_memory_variables(), (tarn_agents::MemoryVariables{{"chat_history", {}}}));

  memory.add_message("user", "hello");
  memory.add_message("assistant", "");
  memory.add_message(ChatMessage{"system", "be brief"});
  memory.add_messages({{"user", "a"}, {"assistant", "b"}});
  const std::vector<ChatMessage> expected{
      {"user", "hello"}, {"assistant", ""}, {"system", "be brief"}, {"user", "a"}, {"assistant", "b"}};
  EXPECT_EQ(memory.get_messages(), expected);
  EXPECT_EQ(memory.get_memory_variables().at("chat_history"), expected);
  EXPECT_FALSE(memory.offers("search"));
  EXPECT_FALSE(memory.offers("save_interaction"));
  EXPECT_FALSE(memory.offers("format_hits"));

  const auto before = memory.get_messages();
  memory.clear();
  EXPECT_TRUE(memory.get_messages().empty());
  EXPECT_EQ(before.size(), 5u);
  SimpleMemory::validate_env();
}

// Stores every message but the one whose content is "bad".
class PickyMemory : public BaseMemory {
 public:
  std::vector<ChatMessage> get_messages() override { return stored; }
  void add_message(const ChatMessage& message) override {
    ++offered;
    if (message.content == "bad") throw common::ValueError("cannot store 'bad'");
    stored.push_back(message);
  }
  void clear() override { stored.clear(); }
  std::vector<ChatMessage> stored;
  int offered = 0;
};

TEST(BaseMemory, AddMessagesStopsAtTheFirstFailure) {
  PickyMemory memory;
  memory.add_messages({});
  EXPECT_EQ(memory.offered, 0);
  EXPECT_THROW(memory.add_messages({{"user", "first"}, {"user", "bad"}, {"user", "third"}}), common::ValueError);
  EXPECT_EQ(memory.offered, 2);
  EXPECT_EQ(memory.stored, (std::vector<ChatMessage>{{"user", "first"}}));
  // The adapter operations are not offered, and refuse when called anyway.
  EXPECT_FALSE(memory.offers("search"));
  EXPECT_THROW(memory.search("q", "u"), common::NotImplementedError);
  BaseMemory::validate_env();
}

// A memory that does not provide clear() stays abstract.
class NoClear : public BaseMemory {
 public:
  std::vector<ChatMessage> get_messages() override { return {}; }
  void add_message(const ChatMessage&) override {}
};
static_assert(std::is_abstract_v<NoClear>);
static_assert(!std::is_abstract_v<SimpleMemory>);

}  // namespace
}  // namespace tarn_agents::testing
