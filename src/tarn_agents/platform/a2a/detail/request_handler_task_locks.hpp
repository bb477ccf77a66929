#pragma once
// One lock per task id, held while a task is read, changed and saved, so that
// the events of a running task and a concurrent cancel request never
// overwrite each other's changes. Waiting is asynchronous (no thread blocks)
// and cancellable; entries exist only while someone holds or awaits them.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarn_agents::a2a {

class TaskLocks {
  struct Entry;

 public:
  // Releases the lock when destroyed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(other.owner_), entry_(std::move(other.entry_)) { other.owner_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

   private:
    friend class TaskLocks;
    Guard(TaskLocks* owner, std::shared_ptr<Entry> entry) : owner_(owner), entry_(std::move(entry)) {}
    TaskLocks* owner_;
    std::shared_ptr<Entry> entry_;
  };

  aio::awaitable<Guard> acquire(const std::string& task_id);

 private:
  using Slot = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  struct Entry {
    Entry(aio::executor ex, std::string id) : slot(ex, 1), task_id(std::move(id)) {}
    Slot slot;  // full while the lock is held
    std::string task_id;
    std::size_t users = 0;
  };

  void leave(const std::shared_ptr<Entry>& entry);

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace tarn_agents::a2a
