#pragma once
// A blocking HTTP client that keeps its connection open between requests,
// for a worker thread that sends one request after another to the same
// service (the telemetry exporters): no new TCP (or TLS) handshake per
// request. One thread at a time uses it. Connects directly (no proxy from
// the environment) and follows no redirects.
//
//   net::KeepAliveClient client({.timeout = std::chrono::seconds(2)});
//   client.post(url, body, headers).raise_for_status();
//   client.post(url, other, headers);  // same connection while the server keeps it
//
// curl resolves, connects and speaks TLS; the client writes each HTTP/1.1
// request itself and reads the answer with the library's own reader, since curl's own
// request writing costs a sender that posts small bodies several times the
// work of the exchange. The request bytes are the ones curl writes: the
// request line, Host, "Accept: */*", the given fields in order, User-Agent
// unless given, Content-Length.
//
// A request is sent once: a kept connection that anything arrived on while
// idle, or that outlived the idle time its server announced, is closed
// rather than used, and one the server closes after the request was
// written, before any answer, fails the request (it may have been
// processed; a POST is not sent again). Only a request none of whose bytes
// could be written goes again, on a new connection.
//
// Failures as the Client's, naming the request: common::ConnectionError,
// common::TimeoutError, common::ValueError for a bad address or a header
// holding CR, LF or NUL.
//
// `cut_off` (from any thread) ends the client's waiting at a given time: a
// request then in progress fails with common::TimeoutError at that time,
// later ones at once (a sender that must stop by a deadline, at exit).
//
// In a forked child, a connection the parent opened is the parent's: the
// child's requests go on a connection of its own, and the parent's is
// neither used nor closed there (closing it would write to it over TLS).

#include "tarn_agents/platform/net/client.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarn_agents::net {

struct KeepAliveClientOptions {
  // Limit for the whole exchange of one request, connecting included.
  std::chrono::milliseconds timeout = std::chrono::seconds(5);
  bool verify = true;
  std::size_t max_response_bytes = 1024 * 1024;
};

class KeepAliveClient {
 public:
  explicit KeepAliveClient(KeepAliveClientOptions options = {});
  ~KeepAliveClient();
  KeepAliveClient(const KeepAliveClient&) = delete;
  KeepAliveClient& operator=(const KeepAliveClient&) = delete;

  using Deadline = std::chrono::steady_clock::time_point;

  Response post(const std::string& url, std::string_view body, const Headers& headers);

  // No request waits past `at`; safe from any thread. The earliest cut-off given holds.
  void cut_off(Deadline at) noexcept;
  bool cut_off_passed() const noexcept;

 private:
  // The request's own deadline, brought forward to the cut-off.
  Deadline effective(Deadline deadline) const noexcept;
  // Waits until the socket is ready for `events`; false when the deadline
  // (or the cut-off, read again while waiting) passed.
  bool wait_for(int socket, short events, Deadline deadline) const;

  Response send(const std::string& url, std::string_view body, const Headers& headers);
  void use_url(const std::string& url);
  void connect(const std::string& url, Deadline deadline);
  void close() noexcept;
  // A connection a forked child inherited: left to its parent (forked_child.hpp).
  bool parents_connection() const noexcept;
  void leave_to_the_parent() noexcept;
  // Whether the open connection may carry the next request: within its idle
  // time, and nothing arrived on it since its last answer.
  bool usable_while_idle();
  void write_head(const Headers& headers);
  // One attempt on the open connection; false when a reused connection
  // turned out closed before any answer (`sent_` says whether any of the
  // request had been written).
  bool exchange(std::string_view request, Deadline deadline, bool reused, Response& response);
  void send_all(std::string_view bytes, Deadline deadline);

  const KeepAliveClientOptions options_;
  std::atomic<Deadline::rep> cut_off_{Deadline::max().time_since_epoch().count()};
  void* easy_ = nullptr;  // CURL* holding the open connection, or null
  unsigned opened_in_ = 0;  // the process generation easy_ was opened in
  char error_text_[256] = {};  // curl's error buffer (CURL_ERROR_SIZE)
  bool used_ = false;  // the open connection carried a request already
  Deadline idle_until_ = Deadline::max();  // the open connection's idle time, as its server announced it
  std::size_t sent_ = 0;  // bytes of the request being sent written so far
  // What a sender repeats is prepared once: the URL's request line and Host
  // field, and the head written from the last fields given.
  std::string url_;
  std::string request_line_;  // "POST {target} HTTP/1.1\r\n"
  std::string host_field_;    // "Host: {host}[:{port}]\r\n"
  std::string origin_;        // scheme, host and port the connection goes to
  Headers headers_;           // the fields head_ was written from (checked)
  std::string head_;          // all of the head up to the Content-Length value
  bool head_ready_ = false;
  std::string request_;       // the request being sent
};

}  // namespace tarn_agents::net
