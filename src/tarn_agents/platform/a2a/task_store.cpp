#include "tarn_agents/platform/a2a/task_store.hpp"

#include "tarn_agents/platform/a2a/compressed_json.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <list>
#include <mutex>
#include <unordered_map>
#include <variant>

namespace tarn_agents::a2a {

namespace {

// A task that waits for someone else: no event of its own changes it soon.
bool is_waiting(TaskState state) {
  return state != TaskState::submitted && state != TaskState::working && state != TaskState::unknown;
}

struct Terminal {
  const std::string* id;  // the key of the task's entry
  InMemoryTaskStore::Clock::time_point since;
};

struct Entry {
  std::variant<Task, CompressedJson> task;
  // Where the task stands among the terminal ones, oldest first.
  std::optional<std::list<Terminal>::iterator> terminal;
};

}  // namespace

struct InMemoryTaskStore::Tasks {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::list<Terminal> terminal;  // oldest first

  void erase(std::unordered_map<std::string, Entry>::iterator it) {
    if (it->second.terminal) terminal.erase(*it->second.terminal);
    entries.erase(it);
  }

  // Drops the terminal tasks past their age or beyond the count.
  void bound(const InMemoryTaskStoreOptions& options, Clock::time_point now) {
    while (!terminal.empty()) {
      const bool too_many = options.terminal_max_count > 0 && terminal.size() > options.terminal_max_count;
      const bool too_old =
          options.terminal_max_age.count() > 0 && now - terminal.front().since >= options.terminal_max_age;
      if (!too_many && !too_old) break;
      erase(entries.find(*terminal.front().id));
    }
  }
};

InMemoryTaskStore::InMemoryTaskStore(InMemoryTaskStoreOptions options)
    : InMemoryTaskStore(options, [] { return Clock::now(); }) {}

InMemoryTaskStore::InMemoryTaskStore(InMemoryTaskStoreOptions options, std::function<Clock::time_point()> now)
    : options_(options), now_(std::move(now)), tasks_(std::make_unique<Tasks>()) {}

InMemoryTaskStore::~InMemoryTaskStore() = default;

std::optional<Task> InMemoryTaskStore::find(const std::string& task_id) {
  std::variant<Task, CompressedJson> held;
  {
    std::lock_guard lock(tasks_->mutex);
    tasks_->bound(options_, now_());
    auto it = tasks_->entries.find(task_id);
    if (it == tasks_->entries.end()) return std::nullopt;
    held = it->second.task;  // a deflated task shares its bytes
  }
  if (auto* task = std::get_if<Task>(&held)) return std::move(*task);
  return Task::from_json(common::parse_json(std::get<CompressedJson>(held).text()));
}

aio::awaitable<std::optional<Task>> InMemoryTaskStore::get(std::string task_id) { co_return find(task_id); }

aio::awaitable<void> InMemoryTaskStore::save(Task task) {
  const bool terminal = is_terminal(task.status.state);
  std::string id = task.id;
  std::variant<Task, CompressedJson> held;
  if (is_waiting(task.status.state)) {
    held = CompressedJson::compress(common::json_text(task.to_json()));  // outside the lock: it takes a while
  } else {
    held = std::move(task);
  }
  {
    std::lock_guard lock(tasks_->mutex);
    const auto now = now_();
    auto it = tasks_->entries.try_emplace(std::move(id)).first;
    Entry& entry = it->second;
    entry.task = std::move(held);
    if (terminal && !entry.terminal) {
      entry.terminal = tasks_->terminal.insert(tasks_->terminal.end(), Terminal{&it->first, now});
    } else if (!terminal && entry.terminal) {
      tasks_->terminal.erase(*entry.terminal);
      entry.terminal.reset();
    }
    tasks_->bound(options_, now);
  }
  co_return;
}

aio::awaitable<void> InMemoryTaskStore::remove(std::string task_id) {
  {
    std::lock_guard lock(tasks_->mutex);
    auto it = tasks_->entries.find(task_id);
    if (it != tasks_->entries.end()) tasks_->erase(it);
  }
  co_return;
}

std::size_t InMemoryTaskStore::size() const {
  std::lock_guard lock(tasks_->mutex);
  return tasks_->entries.size();
}

}  // namespace tarn_agents::a2a
