#include "tarn_agents/platform/a2a/task_store.hpp"

#include "tarn_agents/platform/a2a/detail/compressed_json.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/asio/post.hpp>

#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarn_agents::a2a {

aio::awaitable<bool> TaskStore::update(std::string task_id, Change change) {
  std::optional<Task> task = co_await get(task_id);
  if (!change(task)) co_return false;
  // The write is made before it is awaited: the task passed to it is then
  // no second copy in this frame (which stays within the thread's recycled
  // coroutine frames).
  aio::awaitable<void> write;
  if (task) {
    write = save(std::move(*task));
  } else {
    write = remove(std::move(task_id));
  }
  co_await std::move(write);
  co_return true;
}

aio::awaitable<std::shared_ptr<const Task>> TaskStore::view(std::string task_id) {
  std::optional<Task> task = co_await get(std::move(task_id));
  if (!task) co_return nullptr;
  co_return std::make_shared<const Task>(std::move(*task));
}

namespace {

// A task that waits for someone else: no event of its own changes it soon.
bool is_waiting(TaskState state) {
  return state != TaskState::submitted && state != TaskState::working && state != TaskState::unknown;
}

// Tasks with more text than this are kept as they are, not deflated: a
// deflate costs some 40 ns a byte (40 ms for a message of a megabyte, every
// time the task waits again), where every other step of a task costs the
// same whatever its size.
constexpr std::size_t MAX_DEFLATED_TEXT = 64 * 1024;

std::size_t text_bytes(const json::object& object);

std::size_t text_bytes(const json::value& value) {
  switch (value.kind()) {
    case json::kind::string:
      return value.get_string().size();
    case json::kind::array: {
      std::size_t n = 0;
      for (const auto& item : value.get_array()) n += text_bytes(item);
      return n;
    }
    case json::kind::object:
      return text_bytes(value.get_object());
    default:
      return 8;
  }
}

std::size_t text_bytes(const json::object& object) {
  std::size_t n = 0;
  for (const auto& [key, item] : object) n += key.size() + text_bytes(item);
  return n;
}

std::size_t text_bytes(const std::optional<json::object>& metadata) { return metadata ? text_bytes(*metadata) : 0; }

std::size_t text_bytes(const std::vector<Part>& parts) {
  std::size_t n = 0;
  for (const auto& part : parts) {
    if (const auto* text = std::get_if<TextPart>(&part)) {
      n += text->text.size();
    } else if (const auto* file = std::get_if<FilePart>(&part)) {
      const auto* bytes = std::get_if<FileWithBytes>(&file->file);
      n += bytes ? bytes->bytes.size() : std::get<FileWithUri>(file->file).uri.size();
    } else {
      n += text_bytes(std::get<DataPart>(part).data);
    }
  }
  return n;
}

// About the size of the task's texts, without writing them: a bound on what
// a deflate of the task would cost.
std::size_t text_bytes(const Task& task) {
  std::size_t n = 0;
  if (task.status.message) n += text_bytes(task.status.message->parts);
  if (task.history)
    for (const auto& message : *task.history) n += text_bytes(message.parts) + text_bytes(message.metadata);
  if (task.artifacts)
    for (const auto& artifact : *task.artifacts) n += text_bytes(artifact.parts) + text_bytes(artifact.metadata);
  return n + text_bytes(task.metadata);
}

struct Terminal {
  const std::string* id;  // the key of the task's entry
  InMemoryTaskStore::Clock::time_point since;
};

// A task as it was saved or last changed. A reader copies it outside the
// store's lock and lets go of it under the lock: a task is changed in place
// only while the store alone holds it, which only the lock can tell (the
// reader's copy then happens before the change).
using Held = std::variant<std::shared_ptr<Task>, CompressedJson>;

struct Entry {
  Held task;
  // Where the task stands among the terminal ones, oldest first.
  std::optional<std::list<Terminal>::iterator> terminal;
  // Which save the entry holds: a deflate of an older one is dropped.
  std::uint64_t version = 0;
  // What a waiting task counts for: its deflated size, or the size of its
  // texts while it is kept as it is.
  std::size_t bytes = 0;
};

}  // namespace

// A waiting task's save that is still to be deflated.
struct Pending {
  std::string id;
  std::uint64_t version;
};

struct InMemoryTaskStore::Tasks {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::list<Terminal> terminal;  // oldest first
  std::size_t terminal_bytes = 0;  // what the terminal tasks count for
  std::uint64_t saves = 0;
  // Saves the deflaters are to take up, and how many deflaters run.
  std::deque<Pending> pending;  // oldest first
  int deflaters = 0;

  void erase(std::unordered_map<std::string, Entry>::iterator it) {
    if (it->second.terminal) {
      terminal.erase(*it->second.terminal);
      terminal_bytes -= it->second.bytes;
    }
    entries.erase(it);
  }

  // What the entry counts for from now on.
  void count(Entry& entry, std::size_t bytes) {
    if (entry.terminal) terminal_bytes = terminal_bytes - entry.bytes + bytes;
    entry.bytes = bytes;
  }

  // Drops the terminal tasks past their age or beyond the count, and the
  // oldest beyond the bytes (never the newest: it may be an answer still to
  // be read).
  void bound(const InMemoryTaskStoreOptions& options, Clock::time_point now) {
    while (!terminal.empty()) {
      const bool too_many = options.terminal_max_count > 0 && terminal.size() > options.terminal_max_count;
      const bool too_old =
          options.terminal_max_age.count() > 0 && now - terminal.front().since >= options.terminal_max_age;
      const bool too_large =
          options.terminal_max_bytes > 0 && terminal_bytes > options.terminal_max_bytes && terminal.size() > 1;
      if (!too_many && !too_old && !too_large) break;
      erase(entries.find(*terminal.front().id));
    }
  }

  // Keeps the books for a task just saved or changed in `it`: its place
  // among the terminal tasks, and its deflate when it waits. True when a
  // deflater is to be started for it.
  bool note_save(std::unordered_map<std::string, Entry>::iterator it, const Task& task, Clock::time_point now);
};

InMemoryTaskStore::InMemoryTaskStore(InMemoryTaskStoreOptions options)
    : InMemoryTaskStore(options, [] { return Clock::now(); }) {}

InMemoryTaskStore::InMemoryTaskStore(InMemoryTaskStoreOptions options, std::function<Clock::time_point()> now)
    : options_(options), now_(std::move(now)), tasks_(std::make_shared<Tasks>()) {}

InMemoryTaskStore::~InMemoryTaskStore() = default;

namespace {

// Lets go of a held task under the store's lock (see Held).
void let_go(InMemoryTaskStore::Tasks& tasks, std::shared_ptr<Task>& task) {
  std::lock_guard lock(tasks.mutex);
  task.reset();
}

}  // namespace

std::optional<Task> InMemoryTaskStore::find(const std::string& task_id) {
  Held held;
  {
    std::lock_guard lock(tasks_->mutex);
    tasks_->bound(options_, now_());
    auto it = tasks_->entries.find(task_id);
    if (it == tasks_->entries.end()) return std::nullopt;
    held = it->second.task;  // shares the task or its deflated bytes
  }
  auto* task = std::get_if<std::shared_ptr<Task>>(&held);
  if (!task) return Task::from_json(common::parse_json(std::get<CompressedJson>(held).text()));
  std::optional<Task> copy;
  try {
    copy.emplace(**task);
  } catch (...) {
    let_go(*tasks_, *task);
    throw;
  }
  let_go(*tasks_, *task);
  return copy;
}

std::shared_ptr<const Task> InMemoryTaskStore::share(const std::string& task_id) {
  Held held;
  {
    std::lock_guard lock(tasks_->mutex);
    tasks_->bound(options_, now_());
    auto it = tasks_->entries.find(task_id);
    if (it == tasks_->entries.end()) return nullptr;
    held = it->second.task;
  }
  auto* task = std::get_if<std::shared_ptr<Task>>(&held);
  if (!task)
    return std::make_shared<const Task>(Task::from_json(common::parse_json(std::get<CompressedJson>(held).text())));
  // The view lets go of the task under the store's lock, as a reader's copy
  // does (see Held). Should the view's own bookkeeping fail to allocate, the
  // deleter runs at once.
  const Task* shared = task->get();
  return std::shared_ptr<const Task>(
      shared, [tasks = tasks_, kept = std::move(*task)](const Task*) mutable { let_go(*tasks, kept); });
}

namespace {

// Waiting tasks are deflated on the blocking-work pool, off the loops that
// save them: a deflate takes tens of microseconds, which a loop (and every
// connection it serves) need not wait for. Nor should a save wake a pool
// thread for each task: a wake costs the saving loop about as much as the
// deflate would, and more when the woken thread takes its processor. So a
// save only adds its task to the store's pending list; a deflater on the pool
// takes the list up, and while tasks keep coming it looks again every
// LOOK_AGAIN instead of being woken, leaving after EMPTY_LOOKS looks that
// found nothing. A save wakes a pool thread only when no deflater runs, or
// when the list outgrows what the running ones keep up with.
constexpr auto LOOK_AGAIN = std::chrono::milliseconds(1);
constexpr int EMPTY_LOOKS = 4;
constexpr std::size_t BATCH = 32;  // pending saves per running deflater before another starts
constexpr int MAX_DEFLATERS = 4;   // the pool serves other blocking work too

// Deflates the task saved as `version` of `task_id`, unless a later save
// replaced it meanwhile.
void deflate(InMemoryTaskStore::Tasks& tasks, const Pending& save) {
  std::shared_ptr<Task> task;
  {
    std::lock_guard lock(tasks.mutex);
    auto it = tasks.entries.find(save.id);
    if (it == tasks.entries.end() || it->second.version != save.version) return;
    auto* held = std::get_if<std::shared_ptr<Task>>(&it->second.task);
    if (!held) return;
    task = *held;
  }
  Held packed;
  try {
    packed = CompressedJson::compress(common::json_text(task->to_json()));
  } catch (const std::exception&) {
    let_go(tasks, task);
    return;  // out of memory: the task stays as it is
  }
  std::lock_guard lock(tasks.mutex);
  task.reset();
  auto it = tasks.entries.find(save.id);
  if (it != tasks.entries.end() && it->second.version == save.version) {
    std::swap(it->second.task, packed);
    tasks.count(it->second, std::get<CompressedJson>(it->second.task).compressed_size());
  }
  // `packed` now holds the task itself, which no one else holds: it is let
  // go after the lock.
}

void run_deflater(const std::weak_ptr<InMemoryTaskStore::Tasks>& weak) {
  int empty_looks = 0;
  std::vector<Pending> batch;
  for (;;) {
    auto tasks = weak.lock();
    if (!tasks) return;  // the store is gone, and its pending saves with it
    batch.clear();
    {
      std::lock_guard lock(tasks->mutex);
      if (tasks->pending.empty() && ++empty_looks > EMPTY_LOOKS) {
        tasks->deflaters -= 1;
        return;
      }
      for (std::size_t n = 0; n < BATCH && !tasks->pending.empty(); ++n) {
        batch.push_back(std::move(tasks->pending.front()));
        tasks->pending.pop_front();
      }
    }
    if (batch.empty()) {
      tasks.reset();  // a store let go meanwhile is not kept alive by the wait
      std::this_thread::sleep_for(LOOK_AGAIN);
      continue;
    }
    empty_looks = 0;
    for (const Pending& save : batch) deflate(*tasks, save);
  }
}

}  // namespace

aio::awaitable<std::optional<Task>> InMemoryTaskStore::get(std::string task_id) { co_return find(task_id); }

aio::awaitable<std::shared_ptr<const Task>> InMemoryTaskStore::view(std::string task_id) { co_return share(task_id); }

bool InMemoryTaskStore::Tasks::note_save(std::unordered_map<std::string, Entry>::iterator it, const Task& task,
                                         Clock::time_point now) {
  const TaskState state = task.status.state;
  Entry& entry = it->second;
  entry.version = ++saves;
  const bool is_terminal_state = is_terminal(state);
  count(entry, 0);
  if (is_terminal_state && !entry.terminal) {
    entry.terminal = terminal.insert(terminal.end(), Terminal{&it->first, now});
  } else if (!is_terminal_state && entry.terminal) {
    terminal.erase(*entry.terminal);
    entry.terminal.reset();
  }
  if (!is_waiting(state)) return false;
  const std::size_t bytes = text_bytes(task);
  count(entry, bytes);
  if (bytes > MAX_DEFLATED_TEXT) return false;
  pending.push_back(Pending{it->first, entry.version});
  const auto running = static_cast<std::size_t>(deflaters);
  const bool start = deflaters == 0 || (deflaters < MAX_DEFLATERS && pending.size() > running * BATCH);
  if (start) deflaters += 1;
  return start;
}

aio::awaitable<void> InMemoryTaskStore::start_deflater() {
  // Started once the saving loop is free: waking a pool thread costs the
  // loop tens of microseconds, which the events it is sending need not wait for.
  auto start = [weak = std::weak_ptr(tasks_)] {
    boost::asio::post(aio::blocking_pool(), [weak] { run_deflater(weak); });
  };
  boost::asio::post(co_await boost::asio::this_coro::executor, std::move(start));
}

aio::awaitable<void> InMemoryTaskStore::save(Task task) {
  std::string id = task.id;
  auto saved = std::make_shared<Task>(std::move(task));
  const Task& kept = *saved;
  Held held = std::move(saved);
  bool start_deflater_now = false;
  {
    std::lock_guard lock(tasks_->mutex);
    const auto now = now_();
    auto it = tasks_->entries.try_emplace(std::move(id)).first;
    std::swap(it->second.task, held);  // the replaced task is let go after the lock
    start_deflater_now = tasks_->note_save(it, kept, now);
    tasks_->bound(options_, now);
  }
  if (start_deflater_now) co_await start_deflater();
}

InMemoryTaskStore::InPlace InMemoryTaskStore::update_in_place(const std::string& task_id, const Change& change) {
  InPlace result;
  std::lock_guard lock(tasks_->mutex);
  const auto now = now_();
  tasks_->bound(options_, now);
  auto it = tasks_->entries.find(task_id);
  auto* held = it == tasks_->entries.end() ? nullptr : std::get_if<std::shared_ptr<Task>>(&it->second.task);
  if (!held || held->use_count() != 1) return result;
  // No reader holds the task: it is changed where it is kept (moved out for
  // the change and back).
  result.done = true;
  Task& kept = **held;
  std::optional<Task> task(std::move(kept));
  struct PutBack {
    Task& kept;
    std::optional<Task>& task;
    ~PutBack() {
      if (task) kept = std::move(*task);
    }
  } put_back{kept, task};
  result.changed = change(task);
  if (result.changed && task) {
    result.start_deflater = tasks_->note_save(it, *task, now);
  } else if (result.changed) {
    tasks_->erase(it);  // the change left no task
  }
  return result;
}

// The task is changed out of this coroutine's frame, which stays small.
aio::awaitable<bool> InMemoryTaskStore::update(std::string task_id, Change change) {
  const InPlace in_place = update_in_place(task_id, change);
  if (!in_place.done) co_return co_await TaskStore::update(std::move(task_id), std::move(change));
  if (in_place.start_deflater) co_await start_deflater();
  co_return in_place.changed;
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

std::size_t InMemoryTaskStore::deflated() const {
  std::lock_guard lock(tasks_->mutex);
  std::size_t n = 0;
  for (const auto& [id, entry] : tasks_->entries) n += std::holds_alternative<CompressedJson>(entry.task) ? 1 : 0;
  return n;
}

}  // namespace tarn_agents::a2a
