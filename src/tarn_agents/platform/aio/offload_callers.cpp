#include "tarn_agents/platform/aio/offload_callers.hpp"

#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/asio/detail/strand_executor_service.hpp>
#include <boost/asio/post.hpp>

#include <utility>

namespace tarn_agents::aio::detail {

namespace {

// The registry as a service of its context: the context shuts its services
// down, newest first, before it frees any of them.
class OffloadCallersService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit OffloadCallersService(asio::execution_context& context)
      : service(context), callers(std::make_shared<OffloadCallers>()) {
    // A completion handed to a strand passes through the strands' service,
    // which must still take it while this registry is open: made first, it
    // is shut down after it.
    asio::use_service<asio::detail::strand_executor_service>(context);
  }

  const std::shared_ptr<OffloadCallers> callers;

 private:
  void shutdown() override { callers->close(); }
};

// The pool's job for one call: runs it; destroyed unrun, it tells the
// caller of the refusal when the pool refused it (the process exiting), and
// abandons the call otherwise (it could not be posted).
class OffloadJob {
 public:
  explicit OffloadJob(PendingOffload* call) noexcept : call_(call) {}
  OffloadJob(OffloadJob&& other) noexcept : call_(std::exchange(other.call_, nullptr)) {}
  OffloadJob& operator=(OffloadJob&&) = delete;
  ~OffloadJob() {
    if (!call_) return;
    if (job_refused_here()) {
      call_->refuse();
    } else {
      call_->abandon();
    }
  }
  void operator()() { std::exchange(call_, nullptr)->run(); }

 private:
  PendingOffload* call_;
};

}  // namespace

void PendingOffload::start() {
  if (!callers_->add(this)) {
    drop_caller();
    release(2);
    return;
  }
  asio::post(blocking_pool(), OffloadJob(this));
}

std::exception_ptr refused_at_exit() noexcept {
  return std::make_exception_ptr(common::RuntimeError("cannot run blocking work: the process is exiting"));
}

bool OffloadCallers::add(PendingOffload* call) noexcept {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  call->prev_ = nullptr;
  call->next_ = first_;
  if (first_) first_->prev_ = call;
  first_ = call;
  return true;
}

void OffloadCallers::unlink(PendingOffload* call) noexcept {
  if (call->prev_) call->prev_->next_ = call->next_;
  if (call->next_) call->next_->prev_ = call->prev_;
  if (first_ == call) first_ = call->next_;
  call->prev_ = call->next_ = nullptr;
}

void OffloadCallers::close() noexcept {
  PendingOffload* left = nullptr;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    left = std::exchange(first_, nullptr);
  }
  // Closed, the registry is no longer reached by the pool threads: a call
  // that ends meanwhile gives up only its own share and leaves its handler
  // to this thread.
  while (left) {
    PendingOffload* next = left->next_;
    left->drop_caller();
    left->release(1);
    left = next;
  }
}

std::shared_ptr<OffloadCallers> offload_callers(asio::execution_context& context) {
  return asio::use_service<OffloadCallersService>(context).callers;
}

}  // namespace tarn_agents::aio::detail
