// Automatic storage of a tool's output in an external provider: the store
// runs on the pool, off the loop, with a complete request built before it
// left; the model still gets the tool's output. Reads of stored outputs (a
// reference in a tool's arguments, the previews the model is shown) are off
// the loop too.

#include <gtest/gtest.h>

#include "langgraph_react_agent_fakes.hpp"

#include "tarn_agents/storage/providers/base.hpp"

#include <map>
#include <mutex>
#include <thread>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;

namespace tarn_agents {
namespace {

using namespace testing;

// Anything but the in-memory provider counts as external storage.
class RecordingProvider : public BaseStorageProvider {
 public:
  // A stored value together with the thread that stored it, so a test can compare that thread with
  // the loop's.
  struct Stored {
    json::value data;
    std::thread::id thread;
  };

  // Returns a copy made under the lock, so the test can inspect it without holding the mutex.
  std::map<std::string, Stored> stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
  }

  // Runs on the caller's thread and notes its id. Storing under the same key again replaces both
  // the value and the thread.
  void store(const std::string& key, json::value data) override {
    std::lock_guard lock(mutex_);
    stored_[key] = Stored{std::move(data), std::this_thread::get_id()};
  }
  std::vector<std::thread::id> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  json::value retrieve(const std::string& key) override {
    std::lock_guard lock(mutex_);
    // Noted before the lookup, so a read of a missing key is counted too.
    reads_.push_back(std::this_thread::get_id());
    auto found = stored_.find(key);
    if (found == stored_.end()) throw common::KeyError("'" + key + "'");
    return found->second.data;
  }
  bool exists(const std::string& key) override {
    std::lock_guard lock(mutex_);
    return stored_.count(key) != 0;
  }
  void delete_key(const std::string& key) override {
    std::lock_guard lock(mutex_);
    stored_.erase(key);
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    stored_.clear();
  }

 protected:
  // Reports no keys whatever the prefix, even when values are stored.
  std::vector<std::string> list_keys_with_prefix(const std::string&) override { return {}; }

 private:
  // Guards both containers, which pool threads write and the test thread reads. It is mutable so
  // that the const accessors can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, Stored> stored_;
  std::vector<std::thread::id> reads_;
};

// Drives the tool node directly with a handmade state, so no model turn is needed to request the
// call.
TEST(LangGraphReactAgentExternalStorageTest, StoresOffTheLoopWithTheWholeRequest) {
  auto provider = std::make_shared<RecordingProvider>();
  auto manager = std::make_shared<ToolOutputManager>(ToolOutputConfig{.storage_provider = provider});
  // Without this the test could pass or fail on the in-memory path and say nothing about external
  // storage.
  ASSERT_TRUE(manager->is_external_storage());
  RecordingTool lookup("lookup", json::value(json::object{{"result", "forty-two"}, {"unit", "none"}}));
  lookup.tool->store_final_output = true;
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("done")});
  LangGraphReactAgent agent("storer", "i",
                            {.model = invoker, .tools = ToolList{lookup.tool}, .tool_output_manager = manager});

  graph::State state;
  // Takes the place of the model's turn: a message with one pending call, whose id becomes part of
  // the storage key.
  state.set("messages", chat::Messages{ai_calls({{"call_7", "lookup", json::object{{"q", "answer"}}}})});
  state.set("tool_output_manager", manager);
  chat::RunConfig config = config_for_thread("thread-9");
  std::thread::id loop_thread;
  graph::State update = aio::run_blocking([&]() -> aio::awaitable<graph::State> {
    // Taken inside the coroutine, so it is the thread that really runs the loop.
    loop_thread = std::this_thread::get_id();
    co_return co_await agent.tool_node()(state, config);
  });

  const auto stored = provider->stored();
  // The key joins thread id and call id with a colon: "thread-9" and "call_7" give
  // "thread-9:call_7".
  ASSERT_EQ(stored.count("thread-9:call_7"), 1u);
  const auto& entry = stored.at("thread-9:call_7");
  // Only the "result" member of the tool's output is stored; "unit" is left out.
  EXPECT_EQ(entry.data, json::value("forty-two"));
  EXPECT_NE(entry.thread, loop_thread);
  auto record = manager->get_output("call_7", "thread-9");
  ASSERT_TRUE(record);
  // Tool name, arguments and agent name all have to be in the request that was handed to the pool.
  EXPECT_EQ(record->tool_name, "lookup");
  EXPECT_EQ(record->tool_args, (json::object{{"q", "answer"}}));
  EXPECT_EQ(record->agent_name, "storer");
  const auto& messages = update.get<chat::Messages>("messages");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0]->text().find("forty-two"), std::string::npos);
}

TEST(LangGraphReactAgentExternalStorageTest, ReadsStoredOutputsOffTheLoop) {
  auto provider = std::make_shared<RecordingProvider>();
  auto manager = std::make_shared<ToolOutputManager>(ToolOutputConfig{.storage_provider = provider});
  // Seeded from the test thread before the loop runs; this test looks only at the threads of
  // reads, not of stores.
  manager->store_output(StoreOutputParams{.call_id = "call_7",
                                          .tool_name = "lookup",
                                          .data = json::value("forty-two"),
                                          .tool_args = {},
                                          .thread_id = "thread-9"});
  RecordingTool echo("echo", json::value("echoed"));
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("done")});
  LangGraphReactAgent agent("reader", "i",
                            {.model = invoker, .tools = ToolList{echo.tool}, .tool_output_manager = manager});

  graph::State state;
  // The argument refers to the seeded call, so the tool node has to read the provider before it
  // can run echo.
  state.set("messages", chat::Messages{ai_calls({{"call_8", "echo", json::object{{"q", "$tool_output.call_7"}}}})});
  state.set("tool_output_manager", manager);
  chat::RunConfig config = config_for_thread("thread-9");
  std::thread::id loop_thread;
  aio::run_blocking([&]() -> aio::awaitable<void> {
    loop_thread = std::this_thread::get_id();
    // The tool node's update is dropped and both nodes get the same state, so each one does its
    // own read of the stored output.
    co_await agent.tool_node()(state, config);
    co_await agent.agent_node()(state, config);
  });

  // The tool got the stored output; the model was shown its preview.
  EXPECT_EQ(echo.args->at("q"), json::value("forty-two"));
  // Only the agent node calls the model, so exactly one prompt is recorded.
  ASSERT_EQ(invoker->sent.size(), 1u);
  // The first content of the first message is the instruction, where the preview is shown.
  const auto& instruction = std::get<json::value>(invoker->sent[0].front().contents.at(0)).as_string();
  EXPECT_NE(instruction.find("forty-two"), std::string::npos);
  const auto reads = provider->reads();
  // At least one read to resolve the reference and one for the preview. The lower bound also keeps
  // the loop below from passing on an empty list.
  EXPECT_GE(reads.size(), 2u);
  for (const auto& thread : reads) EXPECT_NE(thread, loop_thread);
}

}  // namespace
}  // namespace tarn_agents
