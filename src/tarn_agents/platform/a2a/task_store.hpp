#pragma once
// Where the request handler keeps tasks between requests.
//
// InMemoryTaskStore holds them in the process, safe under concurrent
// requests. It is bounded: terminal tasks (completed, canceled, failed,
// rejected) are dropped once older than `terminal_max_age`, and the oldest
// of them go first when more than `terminal_max_count` are kept or when they
// count for more than `terminal_max_bytes`; a task that is not terminal is
// never dropped. Ages count from when a task was first
// saved in a terminal state. A task that waits (terminal, or waiting for
// input) is kept deflated, a fraction of its JSON size, once the
// blocking-work pool has deflated it (soon after the save, off the loop that
// saved it); a working task, which changes with every event, is kept as it
// is, and so is a task with more than 64 KiB of text (a message of
// megabytes), whose deflate would cost more than everything else its
// request does.
//
// A store shared by several server processes (a database) is another
// TaskStore given to the request handler in its place.

#include "tarn_agents/platform/a2a/task.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarn_agents::a2a {

class TaskStore {
 public:
  virtual ~TaskStore() = default;
  virtual aio::awaitable<std::optional<Task>> get(std::string task_id) = 0;
  // Saves `task` under its id, replacing what was there.
  virtual aio::awaitable<void> save(Task task) = 0;
  virtual aio::awaitable<void> remove(std::string task_id) = 0;
  // The task saved under `task_id` to read, never to change (null when none
  // is saved): an answer written from it. This one reads it with `get`; a
  // store may share the task it keeps instead of copying it (a task holding
  // a message of megabytes).
  virtual aio::awaitable<std::shared_ptr<const Task>> view(std::string task_id);

  // Changes the task saved under `task_id`: `change` is given the stored
  // task (nothing when none is saved) and either changes it and answers
  // true, or leaves it as it is and answers false. A task it changed is
  // saved as `save` saves it (removed when it left none). Answers what
  // `change` answered; what it throws reaches the caller. The caller keeps
  // other changes of the task out meanwhile (the request handler holds the
  // task's lock), and `change` does not call the store. This one changes a
  // copy and saves it; a store may change the task where it keeps it (then a
  // change that throws leaves it as far as it got).
  using Change = std::function<bool(std::optional<Task>& task)>;
  virtual aio::awaitable<bool> update(std::string task_id, Change change);
};

struct InMemoryTaskStoreOptions {
  // Terminal tasks older than this are dropped; zero keeps them for ever.
  std::chrono::seconds terminal_max_age = std::chrono::hours(1);
  // At most this many terminal tasks are kept, the oldest dropped first;
  // zero sets no limit.
  std::size_t terminal_max_count = 10000;
  // The terminal tasks kept count for at most this many bytes (deflated, or
  // their texts when kept as they are), the oldest dropped first, the newest
  // always kept; zero sets no limit.
  std::size_t terminal_max_bytes = 256 * 1024 * 1024;
};

class InMemoryTaskStore : public TaskStore {
 public:
  using Clock = std::chrono::steady_clock;

  explicit InMemoryTaskStore(InMemoryTaskStoreOptions options = {});
  // With a clock of the caller's (tests).
  InMemoryTaskStore(InMemoryTaskStoreOptions options, std::function<Clock::time_point()> now);
  ~InMemoryTaskStore() override;

  aio::awaitable<std::optional<Task>> get(std::string task_id) override;
  aio::awaitable<void> save(Task task) override;
  aio::awaitable<void> remove(std::string task_id) override;
  // Shares a task kept as it is (while the view is held, a change of the
  // task is made on a copy); a deflated task is inflated.
  aio::awaitable<std::shared_ptr<const Task>> view(std::string task_id) override;
  // Changes the task in place when no reader holds it at the time, as the
  // saves of a running task find it: no copy of the whole task per change.
  aio::awaitable<bool> update(std::string task_id, Change change) override;

  // Tasks held, all states; of them, those held deflated.
  std::size_t size() const;
  std::size_t deflated() const;
  const InMemoryTaskStoreOptions& options() const noexcept { return options_; }

  // What the store holds (defined where the store is: it is no one else's).
  struct Tasks;

 private:
  std::optional<Task> find(const std::string& task_id);
  std::shared_ptr<const Task> share(const std::string& task_id);
  // The update when the store alone holds the task: whether it was done so,
  // whether the task changed, whether a deflater is to start for it.
  struct InPlace {
    bool done = false;
    bool changed = false;
    bool start_deflater = false;
  };
  InPlace update_in_place(const std::string& task_id, const Change& change);
  // Starts a deflater on the blocking-work pool once the calling loop is free.
  aio::awaitable<void> start_deflater();

  InMemoryTaskStoreOptions options_;
  std::function<Clock::time_point()> now_;
  std::shared_ptr<Tasks> tasks_;  // shared with the deflates still to run
};

}  // namespace tarn_agents::a2a
