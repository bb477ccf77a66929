#include "tarn_agents/platform/net/client/detail/curl_loop.hpp"

#include "tarn_agents/platform/aio/run.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include <map>
#include <vector>

namespace tarn_agents::net::detail {

namespace asio = boost::asio;

namespace {

// Holds a library loop's shared multis for as long as the loop's io_context
// lives. Curl looks for a reusable connection by walking every connection
// its multi holds to the host, so one multi for thousands of concurrent
// transfers would cost a walk of thousands per request: each multi takes at
// most TRANSFERS_PER_MULTI transfers, and a new transfer joins the first
// with room, where the connections the loop's earlier transfers left are.
// The first multi's timer is made while the service is being made, so the
// timer's own service outlives this one at shutdown. The loop's TLS
// sessions and resolved names are shared by its multis (a transfer may run
// in any of them).
class LoopMultiService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  static constexpr long TRANSFERS_PER_MULTI = 64;
  // A multi beyond the first that no transfer joined for this long is closed.
  static constexpr std::chrono::seconds SPARE_KEPT_FOR{30};

  explicit LoopMultiService(asio::execution_context& context)
      : service(context), ex_(static_cast<asio::io_context&>(context).get_executor()) {
    loops_.push_back(std::make_shared<CurlLoop>(ex_, true, share_));
  }

  std::shared_ptr<CurlLoop> pick() {
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<CurlLoop> chosen;
    for (auto it = loops_.begin(); it != loops_.end();) {
      const long transfers = it->use_count() - 1;  // the service holds one
      if (!chosen && transfers < TRANSFERS_PER_MULTI) {
        chosen = *it++;
      } else if (transfers == 0 && it != loops_.begin() && now - (*it)->last_joined() > SPARE_KEPT_FOR) {
        it = loops_.erase(it);  // a spare left by a burst long gone, with its idle connections
      } else {
        ++it;
      }
    }
    if (!chosen) chosen = loops_.emplace_back(std::make_shared<CurlLoop>(ex_, true, share_));
    chosen->joined(now);
    return chosen;
  }

 private:
  void shutdown() override { loops_.clear(); }

  asio::io_context::executor_type ex_;
  std::shared_ptr<const CurlShare> share_ = std::make_shared<const CurlShare>();
  std::vector<std::shared_ptr<CurlLoop>> loops_;
};

}  // namespace

// The sockets a shared multi watches for curl's own handle: when one is
// ready, curl acts on it from the loop, as on its timer. The descriptors
// never own the sockets: curl opens and closes them.
class CurlLoop::OwnSockets final : public TransferEvents {
 public:
  OwnSockets(aio::executor ex, CurlLoop& loop) : ex_(std::move(ex)), loop_(loop) {}
  ~OwnSockets() { release_all(); }
  OwnSockets(const OwnSockets&) = delete;
  OwnSockets& operator=(const OwnSockets&) = delete;

  // Stops watching, before curl closes what it watched.
  void release_all() {
    for (auto& [fd, watch] : watches_) watch->desc.release();
    watches_.clear();
  }

  bool on_socket(curl_socket_t fd, int what) override {
    auto found = watches_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (found != watches_.end()) {
        found->second->desc.release();
        watches_.erase(found);
      }
      return true;
    }
    if (found == watches_.end()) {
      auto watch = std::make_shared<Watch>(ex_);
      boost::system::error_code ec;
      watch->desc.assign(fd, ec);
      if (ec) return false;
      found = watches_.emplace(fd, std::move(watch)).first;
    }
    found->second->want = what;
    arm(fd, found->second);
    return true;
  }
  void on_done(CURLcode) override {}
  void wake() override {}

 private:
  struct Watch {
    explicit Watch(const aio::executor& ex) : desc(ex) {}
    asio::posix::stream_descriptor desc;
    int want = 0;
    bool reading = false;
    bool writing = false;
  };

  void arm(curl_socket_t fd, const std::shared_ptr<Watch>& watch) {
    wait(fd, watch, CURL_POLL_IN, watch->reading, asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
    wait(fd, watch, CURL_POLL_OUT, watch->writing, asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
  }

  void wait(curl_socket_t fd, const std::shared_ptr<Watch>& watch, int interest, bool& waiting,
            asio::posix::descriptor_base::wait_type type, int ready) {
    if (!(watch->want & interest) || waiting) return;
    waiting = true;
    watch->desc.async_wait(type, [this, fd, interest, ready, &waiting, weak = std::weak_ptr<Watch>(watch),
                                  alive = std::weak_ptr<bool>(loop_.alive_)](boost::system::error_code ec) {
      const auto watch = weak.lock();
      const auto still = alive.lock();
      if (!watch || !still || !*still) return;
      waiting = false;
      if (ec || !(watch->want & interest)) return;
      loop_.act(fd, ready);
      // Still watched after curl acted: wait for the next time.
      if (const auto now = watches_.find(fd); now != watches_.end() && now->second == watch) arm(fd, watch);
    });
  }

  aio::executor ex_;
  CurlLoop& loop_;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
};

CurlShare::CurlShare() noexcept : share_(curl_share_init()) {
  if (!share_) return;  // transfers then keep what they learn to themselves
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

CurlShare::~CurlShare() {
  if (share_) curl_share_cleanup(share_);
}

void CurlShare::attach(CURL* easy) const noexcept {
  if (share_) curl_easy_setopt(easy, CURLOPT_SHARE, share_);
}

std::shared_ptr<CurlLoop> CurlLoop::for_executor(const aio::executor& ex) {
  asio::io_context* loop = aio::current_loop();
  if (loop && &asio::query(ex, asio::execution::context) == static_cast<asio::execution_context*>(loop)) {
    return asio::use_service<LoopMultiService>(*loop).pick();
  }
  return std::make_shared<CurlLoop>(ex, false);
}

CurlLoop::CurlLoop(aio::executor ex, bool shared, std::shared_ptr<const CurlShare> share)
    : multi_(curl_multi_init()), shared_(shared), share_(std::move(share)) {
  if (shared_) own_sockets_ = std::make_unique<OwnSockets>(ex, *this);
  timer_.emplace(ex);
  connections_.on_closing([this](curl_socket_t fd) { forget_socket(fd); });
  if (!multi_) return;
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlLoop::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlLoop::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // One transfer per connection at a time, so a socket belongs to one
  // transfer, whose consumer alone decides when it is read.
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
}

CurlLoop::~CurlLoop() {
  *alive_ = false;
  timer_.reset();
  if (own_sockets_) own_sockets_->release_all();
  if (multi_) curl_multi_cleanup(multi_);
}

CURL* CurlLoop::new_easy() const {
  CURL* easy = curl_easy_init();
  if (easy && share_) share_->attach(easy);
  return easy;
}

bool CurlLoop::add(CURL* easy, TransferEvents* events) {
  if (!multi_) return false;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(events));
  connections_.watch_sockets_of(easy);
  if (!shared_) solo_ = events;
  if (curl_multi_add_handle(multi_, easy) == CURLM_OK) return true;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, nullptr);
  solo_ = nullptr;
  return false;
}

void CurlLoop::remove(CURL* easy) {
  // Whatever curl says about the handle while letting it go reaches no one.
  if (TransferEvents* events = events_of(easy))
    std::erase_if(watchers_, [&](const auto& watcher) { return watcher.second == events; });
  curl_easy_setopt(easy, CURLOPT_PRIVATE, nullptr);
  letting_go_ = easy;
  if (multi_) curl_multi_remove_handle(multi_, easy);
  letting_go_ = nullptr;
  solo_ = nullptr;
}

void CurlLoop::act(curl_socket_t fd, int flags) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, flags, &running);
  dispatch_done();
}

void CurlLoop::act_on_due_timer() {
  if (!timer_due_) return;
  timer_due_ = false;
  act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlLoop::dispatch_done() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    if (auto* events = events_of(msg->easy_handle)) events->on_done(msg->data.result);
  }
}

TransferEvents* CurlLoop::events_of(CURL* easy) {
  void* events = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &events);
  return static_cast<TransferEvents*>(events);
}

int CurlLoop::on_socket(CURL* easy, curl_socket_t fd, int what, void* self_ptr, void*) {
  auto* self = static_cast<CurlLoop*>(self_ptr);
  if (what == CURL_POLL_REMOVE) {
    self->forget_socket(fd);
    return 0;
  }
  if (easy == self->letting_go_) return 0;
  // A socket curl watches for a handle of its own (see the header).
  auto* events = events_of(easy);
  if (!events) events = self->shared_ ? self->own_sockets_.get() : self->solo_;
  if (!events) return 0;
  auto [watcher, added] = self->watchers_.try_emplace(fd, events);
  if (!added && watcher->second != events) {
    watcher->second->on_socket(fd, CURL_POLL_REMOVE);
    watcher->second = events;
  }
  return events->on_socket(fd, what) ? 0 : -1;
}

void CurlLoop::forget_socket(curl_socket_t fd) {
  const auto watcher = watchers_.find(fd);
  if (watcher == watchers_.end()) return;
  TransferEvents* events = watcher->second;
  watchers_.erase(watcher);
  events->on_socket(fd, CURL_POLL_REMOVE);
}

void CurlLoop::expire() {
  timer_due_ = true;
  if (shared_) {
    act_on_due_timer();
  } else if (solo_) {
    solo_->wake();
  }
}

void CurlLoop::arm_timer(std::chrono::steady_clock::time_point at) {
  armed_at_ = at;
  timer_->expires_at(at);
  timer_->async_wait([this, alive = std::weak_ptr<bool>(alive_)](boost::system::error_code ec) {
    auto still = alive.lock();
    if (ec || !still || !*still) return;
    armed_at_.reset();
    if (!wanted_at_) return;
    if (std::chrono::steady_clock::now() < *wanted_at_) {
      arm_timer(*wanted_at_);  // curl moved its timeout later meanwhile
      return;
    }
    wanted_at_.reset();
    expire();
  });
}

int CurlLoop::on_timer(CURLM*, long timeout_ms, void* self_ptr) {
  auto* self = static_cast<CurlLoop*>(self_ptr);
  if (!self->timer_) return 0;
  if (timeout_ms <= 0) {
    self->timer_->cancel();
    self->armed_at_.reset();
    self->wanted_at_.reset();
  }
  if (timeout_ms < 0) return 0;
  if (timeout_ms == 0) {
    // Curl wants to act at once (a transfer was added, or is ready to go
    // on): a posted call does that without arming the loop's timer, which
    // costs a system call to set and another once it fires. Acting before
    // a later timeout that replaced this one is due does nothing.
    asio::post(self->timer_->get_executor(), [self, alive = std::weak_ptr<bool>(self->alive_)] {
      auto still = alive.lock();
      if (still && *still) self->expire();
    });
    return 0;
  }
  // Curl moves its timeout with every transfer that starts or ends (mostly
  // later: the oldest transfer's connect timeout). The loop's timer is only
  // set again when the new time is earlier than the one it is set for: set
  // for earlier, it fires first and is then set for the time curl wants.
  self->wanted_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (self->armed_at_ && *self->armed_at_ <= *self->wanted_at_) return 0;
  self->arm_timer(*self->wanted_at_);
  return 0;
}

}  // namespace tarn_agents::net::detail
