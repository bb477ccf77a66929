#include "tarn_agents/platform/mcp/detail/spawner.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarn_agents::mcp::detail {
namespace {

// One start, shared by the thread that asked for it and the spawner that
// makes it: the asking thread may give up (its bound passed) while the
// spawner still uses it.
struct StartJob {
  explicit StartJob(std::unique_ptr<const ChildStart> start) : start(std::move(start)) {}

  const std::unique_ptr<const ChildStart> start;
  // Under the process's Spawners::mutex.
  bool finished = false;   // `result` is set
  bool abandoned = false;  // the asking thread gave up waiting
  StartResult result;
  std::condition_variable finished_changed;
};

}  // namespace

// The spawners of one process. Never destroyed: a spawner or a child's
// reaping may use it while exit() runs.
struct Spawners {
  Spawners(pid_t owner, Spawners* forked_from) : owner(owner), forked_from(forked_from) {}

  const pid_t owner;
  // What the child of a fork copied of its parent's, never used in it (its
  // lock may be held for ever); kept reachable, so not taken for a leak.
  Spawners* const forked_from;
  std::mutex mutex;
  std::vector<std::shared_ptr<SpawnerThread>> threads;  // the running spawners
};

class SpawnerThread {
 public:
  explicit SpawnerThread(Spawners& spawners) : spawners(spawners) {}

  Spawners& spawners;
  // Under spawners.mutex.
  std::shared_ptr<StartJob> job;  // the start to make next
  bool starting = false;          // making one
  std::size_t children = 0;       // started and not reaped
  std::condition_variable wake;

  bool idle() const noexcept { return !job && !starting; }
};

namespace {

// This process's spawners, made on first use, and again in the child of a
// fork, which finds its parent's by their owner and leaves them alone.
std::atomic<Spawners*> current_spawners{nullptr};

Spawners& this_process_spawners() {
  const pid_t self = ::getpid();
  Spawners* found = current_spawners.load(std::memory_order_acquire);
  while (!found || found->owner != self) {
    auto* made = new Spawners(self, found);
    if (current_spawners.compare_exchange_strong(found, made, std::memory_order_acq_rel)) return *made;
    delete made;  // another thread made them first: `found` holds theirs
  }
  return *found;
}

// How long a spawner with no child left waits for another start before it
// ends. A new thread costs a start about 2 ms more (measured by
// bench_mcp_start): the scheduler places it on an idle processor.
constexpr std::chrono::milliseconds LINGER{100};

void kill_and_reap(pid_t pid) noexcept {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A spawner's life: the starts it is given, one at a time, until it has no
// child left and nothing to start.
void serve(std::shared_ptr<SpawnerThread> self) {
  ::pthread_setname_np(::pthread_self(), "tarn-mcp-spawn");
  ChildStack stack;
  Spawners& spawners = self->spawners;
  std::unique_lock lock(spawners.mutex);
  while (true) {
    self->wake.wait(lock, [&] { return self->job || self->children == 0; });
    // Nothing left to serve: a moment more for the next start, which would
    // otherwise pay for a new thread (a session closed, another opened).
    if (!self->job && !self->wake.wait_for(lock, LINGER, [&] { return self->job != nullptr; })) break;
    const std::shared_ptr<StartJob> job = std::exchange(self->job, nullptr);
    self->starting = true;
    const bool wanted = !job->abandoned;
    lock.unlock();
    const StartResult result = wanted ? start_child(*job->start, stack) : StartResult{.error = ECANCELED};
    lock.lock();
    if (job->abandoned) {
      // Its caller has gone on without it.
      if (result.pid > 0) {
        lock.unlock();
        kill_and_reap(result.pid);
        lock.lock();
      }
    } else {
      job->result = result;
      if (result.pid > 0) ++self->children;
      job->finished = true;
      job->finished_changed.notify_all();
    }
    self->starting = false;
  }
  std::erase(spawners.threads, self);
}

std::shared_ptr<SpawnerThread> idle_spawner(const Spawners& spawners) {
  for (const auto& spawner : spawners.threads)
    if (spawner->idle()) return spawner;
  return nullptr;
}

}  // namespace

SpawnedChild::SpawnedChild(pid_t pid, std::shared_ptr<SpawnerThread> spawner) noexcept
    : pid_(pid), owner_(::getpid()), spawner_(std::move(spawner)) {}

SpawnedChild::SpawnedChild(SpawnedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), owner_(other.owner_), spawner_(std::move(other.spawner_)) {}

SpawnedChild& SpawnedChild::operator=(SpawnedChild&& other) noexcept {
  if (this != &other) {
    reaped();
    pid_ = std::exchange(other.pid_, -1);
    owner_ = other.owner_;
    spawner_ = std::move(other.spawner_);
  }
  return *this;
}

bool SpawnedChild::started_here() const noexcept { return owner_ == ::getpid(); }

void SpawnedChild::reaped() noexcept {
  pid_ = -1;
  const std::shared_ptr<SpawnerThread> spawner = std::move(spawner_);
  if (!spawner || !started_here()) return;
  std::lock_guard lock(spawner->spawners.mutex);
  if (--spawner->children == 0) spawner->wake.notify_one();
}

Launched launch(std::unique_ptr<const ChildStart> start, std::chrono::milliseconds bound) {
  const auto job = std::make_shared<StartJob>(std::move(start));
  Spawners& spawners = this_process_spawners();
  std::unique_lock lock(spawners.mutex);
  std::shared_ptr<SpawnerThread> spawner = idle_spawner(spawners);
  if (!spawner) {
    spawner = std::make_shared<SpawnerThread>(spawners);
    spawners.threads.push_back(spawner);
    try {
      std::thread(serve, spawner).detach();
    } catch (...) {
      spawners.threads.pop_back();
      throw;
    }
  }
  spawner->job = job;
  spawner->wake.notify_one();
  if (!job->finished_changed.wait_for(lock, bound, [&] { return job->finished; })) {
    job->abandoned = true;
    return {.in_time = false};
  }
  if (job->result.pid < 0) return {.error = job->result.error};
  return {.child = SpawnedChild(job->result.pid, std::move(spawner))};
}

}  // namespace tarn_agents::mcp::detail
