#pragma once
// The curl multi handle that HTTP transfers run in. Transfers started on a
// library loop (one thread, see aio::current_loop) share that loop's multi,
// so a request to a host that an earlier one on the loop has finished with
// reuses its open connection (no new connect or TLS handshake) and the
// per-multi tables are paid once per loop rather than once per request.
// Anywhere else a transfer gets a multi of its own, as it cannot know which
// threads will drive it.
//
// The multi routes curl's socket requests and finished transfers to the
// transfer they concern (found through the easy handle's private pointer);
// each transfer still drives its own sockets, only when its consumer pulls.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/net/client/detail/curl_connections.hpp"

#include <boost/asio/steady_timer.hpp>

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tarn_agents::net::detail {

// What a transfer hears from the multi it runs in.
class TransferEvents {
 public:
  // curl wants `fd` watched for `what` (CURL_POLL_*), or no more (REMOVE).
  // Returns false when the socket cannot be watched.
  virtual bool on_socket(curl_socket_t fd, int what) = 0;
  // The transfer ended with `result`.
  virtual void on_done(CURLcode result) = 0;
  // Something changed that the transfer's pump should look at.
  virtual void wake() = 0;

 protected:
  ~TransferEvents() = default;
};

// Easy handles of a loop's finished transfers, kept for its next ones: a
// handle reset to curl's defaults costs far less than a new one, and keeps
// its TLS sessions. At most KEPT are kept; all are freed at close().
class SpareEasyHandles {
 public:
  static constexpr std::size_t KEPT = 16;

  SpareEasyHandles() { handles_.reserve(KEPT); }
  ~SpareEasyHandles() { close(); }
  SpareEasyHandles(const SpareEasyHandles&) = delete;
  SpareEasyHandles& operator=(const SpareEasyHandles&) = delete;

  // A kept handle with curl's default options, or nullptr.
  CURL* take() noexcept;
  // Resets `easy` (in no multi) and keeps it, or frees it when full or closed.
  void give_back(CURL* easy) noexcept;
  // Frees the kept handles; later ones given back are freed at once.
  void close() noexcept;

 private:
  std::vector<CURL*> handles_;
  bool closed_ = false;
};

class CurlLoop {
 public:
  // The multi for a transfer about to run on `ex`.
  static std::shared_ptr<CurlLoop> for_executor(const aio::executor& ex);

  // A shared multi (a library loop's) takes its easy handles from `spares`.
  CurlLoop(aio::executor ex, bool shared, std::shared_ptr<SpareEasyHandles> spares = nullptr);
  ~CurlLoop();
  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  // An easy handle with curl's default options, or nullptr.
  CURL* new_easy();
  // Ends with `easy` (in no multi now); `reusable` when curl finished its
  // transfer or never started it, so it holds no half-done state.
  void release_easy(CURL* easy, bool reusable) noexcept;
  // Adds `easy`, whose events go to `events` and whose sockets are known to
  // connections(); false when curl refuses it.
  bool add(CURL* easy, TransferEvents* events);
  // Takes `easy` out; it hears nothing more.
  void remove(CURL* easy);
  // Lets curl act on a socket that became ready (flags: CURL_CSELECT_*).
  void act(curl_socket_t fd, int flags);
  // Lets curl act on its timer if it has expired and no one acted yet.
  void act_on_due_timer();

  // The connections curl opened in this multi.
  CurlConnections& connections() noexcept { return connections_; }

  // When a transfer last chose this multi.
  void joined(std::chrono::steady_clock::time_point when) noexcept { last_joined_ = when; }
  std::chrono::steady_clock::time_point last_joined() const noexcept { return last_joined_; }

 private:
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  void arm_timer(std::chrono::steady_clock::time_point at);
  // Curl's timeout is due: act on it (or wake the transfer that will).
  void expire();
  void dispatch_done();
  static TransferEvents* events_of(CURL* easy);

  // Still there while the destructor cleans the multi up: curl closes the
  // connections through it.
  CurlConnections connections_;
  CURLM* multi_;
  // Only a shared multi acts on its timer itself: a transfer's own multi
  // leaves that to the transfer's pump, on whatever thread drives it.
  bool shared_;
  TransferEvents* solo_ = nullptr;  // the one transfer of an own multi
  std::optional<boost::asio::steady_timer> timer_;
  // When the timer is set to fire, and when curl wants to act (not earlier).
  std::optional<std::chrono::steady_clock::time_point> armed_at_;
  std::optional<std::chrono::steady_clock::time_point> wanted_at_;
  bool timer_due_ = false;
  std::chrono::steady_clock::time_point last_joined_{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<SpareEasyHandles> spares_;
};

}  // namespace tarn_agents::net::detail
