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
// Curl also watches sockets for a handle of its own, no transfer's: the
// multi's wakeup socket (libcurl 8.22 on: its resolver threads signal a
// resolved name through it, and the transfer waiting for the name hears
// nothing else) and connections it shuts down. A shared multi watches those
// itself and lets curl act on them as on its timer; a transfer's own multi
// hands them to its transfer, whose pump drives them with its own.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/net/client/detail/curl_connections.hpp"

#include <boost/asio/steady_timer.hpp>

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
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

// What the transfers of one library loop share across their easy handles:
// the TLS sessions their connections resumed or began (a new connection
// to a server resumes one instead of a full handshake) and the names they
// resolved. Each transfer has an easy handle of its own, never one an
// earlier transfer used: curl keeps state of a transfer in its handle that
// resetting it does not clear (libcurl 7.88 keeps a pointer to the last
// header field of the previous answer, which a folded line of the next one
// is then appended to after it was freed). The loop's transfers all run on
// its thread, so the share needs no locks.
class CurlShare {
 public:
  CurlShare() noexcept;
  // After every easy handle that uses it is freed.
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  // Has `easy` use what is shared here.
  void attach(CURL* easy) const noexcept;

 private:
  CURLSH* share_;
};

class CurlLoop {
 public:
  // The multi for a transfer about to run on `ex`.
  static std::shared_ptr<CurlLoop> for_executor(const aio::executor& ex);

  // A shared multi (a library loop's) has its easy handles use `share`.
  CurlLoop(aio::executor ex, bool shared, std::shared_ptr<const CurlShare> share = nullptr);
  ~CurlLoop();
  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  // A new easy handle for one transfer (freed with curl_easy_cleanup once
  // out of the multi), or nullptr.
  CURL* new_easy() const;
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
  class OwnSockets;

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
  // The transfer watching `fd` stops watching it.
  void forget_socket(curl_socket_t fd);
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
  // What a shared multi watches for curl's own handle.
  std::unique_ptr<OwnSockets> own_sockets_;
  // The handle being taken out: what curl says of it reaches no one.
  CURL* letting_go_ = nullptr;
  // Which transfer watches each socket. Curl may speak of a transfer's
  // socket through another handle (libcurl 8 shuts a connection down
  // through one of its own), so a socket's removal and its close go to the
  // transfer that watches it, whoever curl names.
  std::unordered_map<curl_socket_t, TransferEvents*> watchers_;
  std::optional<boost::asio::steady_timer> timer_;
  // When the timer is set to fire, and when curl wants to act (not earlier).
  std::optional<std::chrono::steady_clock::time_point> armed_at_;
  std::optional<std::chrono::steady_clock::time_point> wanted_at_;
  bool timer_due_ = false;
  std::chrono::steady_clock::time_point last_joined_{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Outlives the multi and, through the transfers that hold the multi,
  // their easy handles.
  std::shared_ptr<const CurlShare> share_;
};

}  // namespace tarn_agents::net::detail
