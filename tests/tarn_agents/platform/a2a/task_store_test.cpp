// The in-memory task store: what it gives back is what was saved, whatever
// form it keeps a task in, and it stays bounded without ever dropping a task
// that is still going.

#include "tarn_agents/platform/a2a/detail/compressed_json.hpp"
#include "tarn_agents/platform/a2a/task_store.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

namespace tarn_agents::a2a {
namespace {

using namespace std::chrono_literals;

// A task like those an agent leaves: history, status message, artifacts of
// every part kind, metadata with nesting and non-ASCII text.
Task sample_task(const std::string& id, TaskState state) {
  auto task = Task::from_json(json::parse(R"({"id":"?","contextId":"ctx-1","kind":"task",
    "status":{"state":"working","timestamp":"2026-01-02T03:04:05.678Z",
      "message":{"kind":"message","role":"agent","messageId":"m3","parts":[{"kind":"text","text":"Done é ✓"}]}},
    "history":[{"kind":"message","role":"user","messageId":"m1","taskId":"?","contextId":"ctx-1",
                "parts":[{"kind":"text","text":"What is the weather in Paris?"}],"metadata":{"n":1.5,"deep":[[{"x":null}]]}}],
    "artifacts":[{"artifactId":"a1","name":"final_response","parts":[{"kind":"text","text":"Sunny, 21 °C"},
                 {"kind":"file","file":{"bytes":"iVBORw0K","name":"chart.png","mimeType":"image/png"}},
                 {"kind":"data","data":{"rows":[1,2,3],"big":18446744073709551615}}],"metadata":{"k":"v"}}],
    "metadata":{"agent_name":"weather","total_usage":{"input_tokens":12,"output_tokens":34}}})"));
  task.id = id;
  task.status.state = state;
  return task;
}

class StoreClock {
 public:
  InMemoryTaskStore::Clock::time_point now() const { return now_; }
  void advance(std::chrono::seconds by) { now_ += by; }

 private:
  InMemoryTaskStore::Clock::time_point now_{};
};

std::optional<Task> get(InMemoryTaskStore& store, const std::string& id) {
  return aio::run_blocking([&] { return store.get(id); });
}

void save(InMemoryTaskStore& store, Task task) {
  aio::run_blocking([&] { return store.save(std::move(task)); });
}

// Waiting tasks are deflated on the blocking-work pool, soon after their save.
bool deflated_within(const InMemoryTaskStore& store, std::size_t count, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (store.deflated() != count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(InMemoryTaskStore, GivesBackWhatWasSavedInEveryState) {
  InMemoryTaskStore store;
  std::size_t waiting = 0;
  for (auto state : {TaskState::working, TaskState::input_required, TaskState::completed, TaskState::canceled}) {
    SCOPED_TRACE(std::string(to_string(state)));
    const std::string id = "t-" + std::string(to_string(state));
    const Task saved = sample_task(id, state);
    save(store, saved);
    auto got = get(store, id);  // before or after its deflate, the same
    ASSERT_TRUE(got);
    EXPECT_EQ(common::json_text(got->to_json()), common::json_text(saved.to_json()));
    if (state != TaskState::working) ++waiting;
    ASSERT_TRUE(deflated_within(store, waiting, 5s)) << store.deflated();
    got = get(store, id);
    ASSERT_TRUE(got);
    EXPECT_EQ(common::json_text(got->to_json()), common::json_text(saved.to_json()));
  }
  // A task that goes on after waiting is kept as it is again.
  save(store, sample_task("t-input-required", TaskState::working));
  EXPECT_EQ(get(store, "t-input-required")->status.state, TaskState::working);
  EXPECT_EQ(store.deflated(), 2u);
  aio::run_blocking([&] { return store.remove("t-completed"); });
  EXPECT_FALSE(get(store, "t-completed"));
  EXPECT_EQ(store.size(), 3u);
}

// A deflate costs with every byte of the task, every time it waits again:
// a task carrying a long text (a document sent as a message, or answered)
// is kept as it is, and given back the same.
TEST(InMemoryTaskStore, KeepsAWaitingTaskOfMuchTextAsItIsAndDeflatesTheOthers) {
  const std::string long_text(200 * 1024, 'w');
  struct Case {
    const char* name;
    std::function<void(Task&)> grow;
    bool deflated;
  };
  const std::vector<Case> cases{
      {"as it is", [](Task&) {}, true},
      {"long message in history",
       [&](Task& t) { std::get<TextPart>(t.history->front().parts.front()).text = long_text; }, false},
      {"long artifact text", [&](Task& t) { t.artifacts->front().parts.push_back(TextPart{long_text, {}}); }, false},
      {"long file bytes", [&](Task& t) { std::get<FileWithBytes>(std::get<FilePart>(t.artifacts->front().parts[1]).file).bytes = long_text; }, false},
      {"long data part", [&](Task& t) { t.artifacts->front().parts.push_back(DataPart{json::object{{"rows", long_text}}, {}}); }, false},
      {"long metadata", [&](Task& t) { (*t.metadata)["notes"] = long_text; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryTaskStore store;
    Task saved = sample_task("t-1", TaskState::completed);
    c.grow(saved);
    save(store, saved);
    // Deflates start within milliseconds: a task not deflated by then is kept as it is.
    EXPECT_EQ(deflated_within(store, 1, 1s), c.deflated);
    auto got = get(store, "t-1");
    ASSERT_TRUE(got);
    EXPECT_EQ(common::json_text(got->to_json()), common::json_text(saved.to_json()));
  }
}

// Tasks of much text (kept as they are) bound the store by their bytes: the
// oldest terminal ones go first, the newest stays whatever its size, and a
// working task is never dropped.
TEST(InMemoryTaskStore, DropsTheOldestTerminalTasksBeyondTheBytes) {
  InMemoryTaskStoreOptions options;
  options.terminal_max_bytes = 500 * 1024;
  InMemoryTaskStore store(options);
  auto with_text = [](const std::string& id, TaskState state, std::size_t size) {
    Task task = sample_task(id, state);
    std::get<TextPart>(task.history->front().parts.front()).text = std::string(size, 'w');
    return task;
  };
  save(store, with_text("working", TaskState::working, 900 * 1024));
  save(store, with_text("old", TaskState::completed, 200 * 1024));
  save(store, with_text("middle", TaskState::failed, 200 * 1024));
  EXPECT_TRUE(get(store, "old"));
  save(store, with_text("new", TaskState::completed, 200 * 1024));
  EXPECT_FALSE(get(store, "old"));
  EXPECT_TRUE(get(store, "middle"));
  save(store, with_text("huge", TaskState::completed, 2 * 1024 * 1024));
  EXPECT_FALSE(get(store, "middle"));
  EXPECT_FALSE(get(store, "new"));
  EXPECT_TRUE(get(store, "huge"));
  EXPECT_TRUE(get(store, "working"));
  // Small tasks count for their deflated bytes, far within the bound.
  for (int i = 0; i < 50; ++i) save(store, sample_task("small-" + std::to_string(i), TaskState::completed));
  ASSERT_TRUE(deflated_within(store, 50, 10s)) << store.deflated();
  save(store, sample_task("last", TaskState::completed));
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(get(store, "small-" + std::to_string(i))) << i;
  EXPECT_FALSE(get(store, "huge"));
}

// Saves coming faster than one deflater keeps up with start more, and each
// save is deflated once: a task saved again meanwhile is deflated as saved
// last. A store let go with saves still pending leaves nothing behind.
TEST(InMemoryTaskStore, DeflatesEveryWaitingTaskOfABurstAndMayGoAwayMeanwhile) {
  for (const int count : {1, 40, 500}) {
    SCOPED_TRACE(count);
    InMemoryTaskStore store;
    for (int i = 0; i < count; ++i) save(store, sample_task("t-" + std::to_string(i), TaskState::completed));
    save(store, sample_task("t-0", TaskState::input_required));
    ASSERT_TRUE(deflated_within(store, static_cast<std::size_t>(count), 10s)) << store.deflated();
    EXPECT_EQ(get(store, "t-0")->status.state, TaskState::input_required);
    if (count > 1) {
      EXPECT_EQ(get(store, "t-" + std::to_string(count - 1))->status.state, TaskState::completed);
    }
  }
  for (int round = 0; round < 20; ++round) {
    auto store = std::make_unique<InMemoryTaskStore>();
    for (int i = 0; i < 100; ++i) save(*store, sample_task("t-" + std::to_string(i), TaskState::completed));
    store.reset();
  }
}

TEST(InMemoryTaskStore, DropsTheOldestTerminalTasksBeyondTheCount) {
  StoreClock clock;
  InMemoryTaskStore store({.terminal_max_age = 0s, .terminal_max_count = 3}, [&] { return clock.now(); });
  save(store, sample_task("working-1", TaskState::working));
  save(store, sample_task("waiting-1", TaskState::input_required));
  for (int i = 0; i < 5; ++i) {
    clock.advance(1s);
    save(store, sample_task("done-" + std::to_string(i), i % 2 ? TaskState::failed : TaskState::completed));
  }
  save(store, sample_task("done-2", TaskState::completed));  // saved again: keeps its place
  save(store, sample_task("working-2", TaskState::working));
  EXPECT_EQ(store.size(), 6u);
  for (const char* gone : {"done-0", "done-1"}) EXPECT_FALSE(get(store, gone)) << gone;
  for (const char* kept : {"done-2", "done-3", "done-4", "working-1", "working-2", "waiting-1"})
    EXPECT_TRUE(get(store, kept)) << kept;
  // A task that finishes later counts from then: done-2 is now the oldest.
  save(store, sample_task("working-1", TaskState::canceled));
  EXPECT_FALSE(get(store, "done-2"));
  EXPECT_TRUE(get(store, "working-1"));
}

TEST(InMemoryTaskStore, DropsTerminalTasksPastTheirAgeAndNeverAWorkingOne) {
  StoreClock clock;
  InMemoryTaskStore store({.terminal_max_age = 3600s, .terminal_max_count = 0}, [&] { return clock.now(); });
  save(store, sample_task("working", TaskState::working));
  save(store, sample_task("waiting", TaskState::input_required));
  save(store, sample_task("old", TaskState::completed));
  clock.advance(1800s);
  save(store, sample_task("young", TaskState::rejected));
  clock.advance(1799s);
  EXPECT_TRUE(get(store, "old"));
  clock.advance(1s);
  EXPECT_FALSE(get(store, "old"));  // expired on reading, with nothing else happening
  EXPECT_TRUE(get(store, "young"));
  clock.advance(100h);
  EXPECT_FALSE(get(store, "young"));
  EXPECT_TRUE(get(store, "working"));
  EXPECT_TRUE(get(store, "waiting"));
  EXPECT_EQ(store.size(), 2u);
}

bool update(InMemoryTaskStore& store, const std::string& id, TaskStore::Change change) {
  return aio::run_blocking([&] { return store.update(id, std::move(change)); });
}

std::string text_of(const std::optional<Task>& task) { return task ? common::json_text(task->to_json()) : "none"; }

// An update is a save of the changed task, whether the store changes the
// task where it keeps it (a working task no one reads at the time) or a copy
// (a deflated one): a change that leaves no task removes it, and a task
// finished by an update is bounded like a saved one.
TEST(InMemoryTaskStore, AnUpdateIsASaveOfTheChangedTask) {
  StoreClock clock;
  InMemoryTaskStore store({.terminal_max_age = 0s, .terminal_max_count = 1}, [&] { return clock.now(); });
  const auto set_state = [](TaskState state) {
    return [state](std::optional<Task>& task) {
      task->status.state = state;
      return true;
    };
  };
  EXPECT_TRUE(update(store, "t-1", [](std::optional<Task>& task) {
    EXPECT_FALSE(task);
    task = sample_task("t-1", TaskState::working);
    return true;
  }));
  const std::string saved = text_of(sample_task("t-1", TaskState::working));
  EXPECT_EQ(text_of(get(store, "t-1")), saved);

  // A failed change reaches the caller, and the task stays.
  EXPECT_THROW(update(store, "t-1", [](std::optional<Task>&) -> bool { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(text_of(get(store, "t-1")), saved);

  EXPECT_TRUE(update(store, "t-1", set_state(TaskState::input_required)));
  ASSERT_TRUE(deflated_within(store, 1, 5s)) << store.deflated();
  EXPECT_TRUE(update(store, "t-1", [&](std::optional<Task>& task) {
    EXPECT_EQ(text_of(task), text_of(sample_task("t-1", TaskState::input_required)));
    task->status.state = TaskState::working;
    return true;
  }));
  EXPECT_EQ(store.deflated(), 0u);
  EXPECT_EQ(text_of(get(store, "t-1")), saved);

  EXPECT_TRUE(update(store, "t-1", [](std::optional<Task>& task) {
    task.reset();
    return true;
  }));
  EXPECT_FALSE(get(store, "t-1"));
  EXPECT_EQ(store.size(), 0u);

  save(store, sample_task("t-2", TaskState::working));
  save(store, sample_task("t-3", TaskState::working));
  EXPECT_TRUE(update(store, "t-2", set_state(TaskState::completed)));
  clock.advance(1s);
  EXPECT_TRUE(update(store, "t-3", set_state(TaskState::completed)));
  EXPECT_FALSE(get(store, "t-2"));
  EXPECT_EQ(get(store, "t-3")->status.state, TaskState::completed);
}

// Readers on other threads copy a task while it is changed in place: each
// copy is the task as one of its updates left it.
TEST(InMemoryTaskStore, ReadersSeeATaskChangedInPlaceWholeAtEveryStep) {
  InMemoryTaskStore store;
  Task first = sample_task("t", TaskState::working);
  first.history->clear();
  std::get<TextPart>(first.status.message->parts[0]).text = "step 0";
  save(store, first);
  constexpr int UPDATES = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done) {
        auto task = get(store, "t");
        const auto steps = task->history->size();
        if (task->status.message->parts.size() != 1 ||
            std::get<TextPart>(task->status.message->parts[0]).text != "step " + std::to_string(steps))
          ++torn;
      }
    });
  for (int i = 1; i <= UPDATES; ++i)
    update(store, "t", [i](std::optional<Task>& task) {
      Message message = *task->status.message;
      std::get<TextPart>(message.parts[0]).text = "step " + std::to_string(i);
      task->history->push_back(*task->status.message);
      task->status.message = std::move(message);
      return true;
    });
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(get(store, "t")->history->size(), static_cast<std::size_t>(UPDATES));
}

std::shared_ptr<const Task> view(InMemoryTaskStore& store, const std::string& id) {
  return aio::run_blocking([&] { return store.view(id); });
}

// A view is the task as saved, whichever form the store keeps it in, and no
// later change of the task reaches a view still held: the change is made on
// a copy then, and in place again once the view is let go.
TEST(InMemoryTaskStore, AViewIsTheTaskAsSavedAndLaterChangesPassItBy) {
  InMemoryTaskStore store;
  Task long_task = sample_task("long", TaskState::working);
  std::get<TextPart>(long_task.history->front().parts.front()).text = std::string(200 * 1024, 'w');
  save(store, long_task);
  save(store, sample_task("short", TaskState::completed));
  ASSERT_TRUE(deflated_within(store, 1, 5s)) << store.deflated();
  for (const char* id : {"long", "short"}) {
    SCOPED_TRACE(id);
    auto seen = view(store, id);
    ASSERT_TRUE(seen);
    EXPECT_EQ(text_of(*seen), text_of(get(store, id)));
  }
  EXPECT_FALSE(view(store, "none"));

  auto held = view(store, "long");
  const std::string before = text_of(*held);
  const auto append_history = [](std::optional<Task>& task) {
    task->history->push_back(*task->status.message);
    return true;
  };
  EXPECT_TRUE(update(store, "long", append_history));
  EXPECT_EQ(text_of(*held), before);
  EXPECT_EQ(get(store, "long")->history->size(), 2u);
  held.reset();
  EXPECT_TRUE(update(store, "long", append_history));
  EXPECT_EQ(get(store, "long")->history->size(), 3u);
}

// Views held on other threads while the task is changed in place: each is
// the task as one of its updates left it, for as long as it is held (under
// the sanitizers, a change reaching a held view is a reported race).
TEST(InMemoryTaskStore, ViewsSeeATaskChangedInPlaceWholeAtEveryStep) {
  InMemoryTaskStore store;
  Task first = sample_task("t", TaskState::working);
  first.history->clear();
  std::get<TextPart>(first.status.message->parts[0]).text = "step 0";
  save(store, first);
  constexpr int UPDATES = 1000;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done) {
        auto task = view(store, "t");
        const auto steps = task->history->size();
        std::this_thread::yield();  // the task is changed meanwhile
        if (task->history->size() != steps ||
            std::get<TextPart>(task->status.message->parts[0]).text != "step " + std::to_string(steps))
          ++torn;
      }
    });
  for (int i = 1; i <= UPDATES; ++i)
    update(store, "t", [i](std::optional<Task>& task) {
      Message message = *task->status.message;
      std::get<TextPart>(message.parts[0]).text = "step " + std::to_string(i);
      task->history->push_back(*task->status.message);
      task->status.message = std::move(message);
      return true;
    });
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(get(store, "t")->history->size(), static_cast<std::size_t>(UPDATES));
}

TEST(CompressedJson, KeepsTheTextExactlyInAFractionOfItsSize) {
  const std::string text = common::json_text(sample_task("0b6f1c1e-3c0d-4a59-9d0e-8f3f0a7c2b11", TaskState::completed).to_json());
  auto packed = CompressedJson::compress(text);
  EXPECT_EQ(packed.text(), text);
  EXPECT_EQ(packed.text_size(), text.size());
  EXPECT_LT(packed.compressed_size() * 2, text.size()) << packed.compressed_size() << " of " << text.size();
  const CompressedJson copy = packed;  // shares the bytes
  EXPECT_EQ(copy.text(), text);
  EXPECT_EQ(CompressedJson::compress("").text(), "");
  EXPECT_EQ(CompressedJson().text(), "");
}

// A task far larger than the deflate's match table and window: a long
// conversation whose messages repeat each other at every distance.
TEST(CompressedJson, KeepsALongConversationExactly) {
  Task task = sample_task("0b6f1c1e-3c0d-4a59-9d0e-8f3f0a7c2b11", TaskState::completed);
  const Message first = task.history->front();
  for (int i = 0; i < 2000; ++i) {
    Message message = first;
    message.message_id = "m" + std::to_string(i * 7919 % 2000);
    message.parts = {TextPart{"Turn " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x'),
                              std::nullopt}};
    task.history->push_back(std::move(message));
  }
  const std::string text = common::json_text(task.to_json());
  ASSERT_GT(text.size(), 300000u);
  auto packed = CompressedJson::compress(text);
  EXPECT_EQ(packed.text(), text);
  EXPECT_LT(packed.compressed_size() * 4, text.size()) << packed.compressed_size() << " of " << text.size();
}

}  // namespace
}  // namespace tarn_agents::a2a
