#include "tarn_agents/platform/net/client/detail/curl_transfer.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/long_work_end.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/net/client/detail/reuse_rules.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarn_agents::net::detail {

namespace asio = boost::asio;

// A socket curl wants watched. The descriptor never owns the socket: curl
// opens and closes it, and tells us (CURL_POLL_REMOVE) before closing.
struct CurlTransfer::Watch {
  Watch(aio::executor ex) : desc(ex) {}
  ~Watch() { release(); }
  void release() {
    if (desc.is_open()) desc.release();
  }
  asio::posix::stream_descriptor desc;
  curl_socket_t fd = CURL_SOCKET_BAD;
  int want = 0;  // CURL_POLL_IN / OUT / INOUT
  bool reading = false;
  bool writing = false;
};

CurlTransfer::CurlTransfer(aio::executor ex, const ClientOptions& options, SharedRequest request, Mode mode)
    : Transfer(options, std::move(request)),
      ex_(ex),
      timeout_(options.timeout),
      verify_(options.verify),
      trust_env_(options.trust_env),
      mode_(mode),
      idle_timer_(ex),
      check_(answer_check()),
      attempts_(request_->method) {
  check_headers(request_->headers);  // before any curl handle exists to leak
  global_init();
  loop_ = CurlLoop::for_executor(ex);
  if (mode == Mode::exchange) {
    std::string line;  // one buffer for every line: curl copies each
    for (const auto& [name, value] : request_->headers) {
      // "Name;" is curl's way of sending a header with an empty value.
      line.assign(name);
      if (value.empty()) {
        line += ';';
      } else {
        line.append(": ").append(value);
      }
      header_list_ = curl_slist_append(header_list_, line.c_str());
    }
    // No "Expect: 100-continue" round trip before large bodies.
    header_list_ = curl_slist_append(header_list_, "Expect:");
  }
  easy_ = new_easy();
  if (!easy_) {
    if (header_list_) curl_slist_free_all(header_list_);
    throw common::RuntimeError("could not create an HTTP transfer");
  }
}

CurlAnswerCheck CurlTransfer::answer_check() const {
  return CurlAnswerCheck::for_request(request_->method, request_->url);
}

// A handle of its own for each run of the transfer: see CurlShare.
CURL* CurlTransfer::new_easy() {
  CURL* easy = loop_->new_easy();
  if (!easy) return nullptr;
  curl_easy_setopt(easy, CURLOPT_URL, request_->url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
  // A transfer dropped while its name is being resolved leaves the resolver
  // thread behind instead of waiting for it on the loop thread.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours to follow
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify_ ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify_ ? 2L : 0L);
  if (!trust_env_) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  } else if (auto proxy = upper_case_http_proxy(request_->url)) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());  // curl keeps its own copy
  }
  if (timeout_) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_->count()));
  if (mode_ == Mode::connect_only) {
    curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
    return easy;
  }

  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CurlTransfer::on_prerequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  // A chunked body comes as it was sent, to be taken apart by check_.
  curl_easy_setopt(easy, CURLOPT_HTTP_TRANSFER_DECODING, 0L);

  const std::string& method = request_->method;
  bool sends_body = !request_->body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_->body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_->body.data());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list_);
  const bool has_user_agent = std::any_of(request_->headers.begin(), request_->headers.end(),
                                          [](const auto& field) { return iequals(field.first, "User-Agent"); });
  if (!has_user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT);
  return easy;
}

CurlTransfer::~CurlTransfer() {
  // Stop watching before curl closes its sockets, so no descriptor number is
  // deregistered after it may have been reused.
  for (auto& [fd, watch] : watches_) watch->release();
  watches_.clear();
  if (easy_ && started_) loop_->remove(easy_);
  if (easy_) curl_easy_cleanup(easy_);
  if (header_list_) curl_slist_free_all(header_list_);
}

int CurlTransfer::take_socket() {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (!done_ || result_ != CURLE_OK || curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD)
    throw common::ConnectionError("the connection was closed");
  const int own = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (own < 0) throw common::ConnectionError("cannot keep the connection: " + std::system_category().message(errno));
  return own;
}

std::string CurlTransfer::effective_url() const {
  char* url = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  return url ? std::string(url) : request_->url;
}

aio::awaitable<void> CurlTransfer::await_headers() { co_await pump(Goal::headers); }

aio::awaitable<std::optional<std::string>> CurlTransfer::next_chunk() {
  co_await pump(Goal::chunk);
  if (!body_.empty()) co_return std::exchange(body_, std::string());
  co_return std::nullopt;
}

aio::awaitable<void> CurlTransfer::pump(Goal goal) {
  auto self = shared_from_this();
  if (!started_) {
    started_ = true;
    if (!loop_->add(easy_, this)) {
      started_ = false;
      throw common::RuntimeError("could not start an HTTP transfer");
    }
  }
  // Time spent by the consumer between pulls does not count as a stall.
  if (timeout_) deadline_ = std::chrono::steady_clock::now() + *timeout_;
  for (;;) {
    process();
    // What arrived before a failure is handed over first; the failure is
    // raised at the pull after it.
    if (goal == Goal::headers && headers_done_) co_return;
    if (goal == Goal::chunk && !body_.empty()) co_return;
    if (failure_) std::rethrow_exception(failure_);
    if (done_) co_return;
    if (!ready_.empty()) continue;
    if (timeout_ && !idle_armed_) arm_idle_timer();
    co_await wake_.wait();  // operation_aborted when cancelled
  }
}

// The deadline only moves later (with progress, and at each pull), so the
// timer is set once and, when it fires early, set again for the deadline
// then: no timer system call per wait.
void CurlTransfer::arm_idle_timer() {
  idle_armed_ = true;
  idle_timer_.expires_at(deadline_);
  idle_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (auto t = weak.lock()) {
      t->idle_armed_ = false;
      if (std::chrono::steady_clock::now() < t->deadline_) {
        t->arm_idle_timer();
        return;
      }
      t->idle_due_ = true;
      t->notify();
    }
  });
}

void CurlTransfer::process() {
  // An expired curl timer may concern this transfer; whichever transfers
  // curl finishes while acting hear it through on_done.
  loop_->act_on_due_timer();
  for (const auto& r : std::exchange(ready_, {})) loop_->act(r.fd, r.flags);
  for (auto& [fd, watch] : watches_) arm(watch);
  if (!done_ && !failure_ && check_.ended()) end_where_the_answer_ends();
  settle();
  if (!failure_ && idle_due_) {
    idle_due_ = false;
    if (!done_ && std::chrono::steady_clock::now() >= deadline_) {
      failure_ = stall_failure(*timeout_);
    }
  }
}

void CurlTransfer::settle() {
  if (!done_ || result_ == CURLE_OK || failure_) return;
  switch (stop_) {
    case Stop::none:
      if (attempts_.sent_in_this_run()) failure_ = check_.failure(result_, error_text_);
      if (!failure_) failure_ = curl_failure(result_, easy_, error_text_, request_->url);
      break;
    case Stop::fresh_connection:
      run_again_on_a_fresh_connection();
      break;
    case Stop::closed_after_sending:
      failure_ = closed_after_sending();
      break;
    case Stop::switched_protocols:
      failure_ = std::make_exception_ptr(
          common::ConnectionError("the server answered 101 Switching Protocols, though no upgrade was asked for"));
      break;
  }
}

// Nothing of the run curl stopped is carried over: it was stopped before
// the request went out, or after the connection died without an answer.
void CurlTransfer::run_again_on_a_fresh_connection() {
  if (!attempts_.next_run()) {
    failure_ = closed_after_sending();
    return;
  }
  for (auto& [fd, watch] : watches_) watch->release();
  watches_.clear();
  ready_.clear();
  loop_->remove(easy_);
  curl_easy_cleanup(std::exchange(easy_, new_easy()));
  if (!easy_) {
    started_ = false;
    failure_ = std::make_exception_ptr(common::RuntimeError("could not create an HTTP transfer"));
    return;
  }
  curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
  done_ = false;
  result_ = CURLE_OK;
  stop_ = Stop::none;
  connection_ = {};
  check_ = answer_check();
  apply_body_bound();
  error_text_[0] = '\0';
  if (!loop_->add(easy_, this)) {
    started_ = false;
    failure_ = std::make_exception_ptr(common::RuntimeError("could not start an HTTP transfer"));
  }
}

int CurlTransfer::on_prerequest(void* self_ptr, char* remote_ip, char* local_ip, int remote_port, int local_port) {
  auto* self = static_cast<CurlTransfer*>(self_ptr);
  const auto found = self->loop_->connections().take(local_ip, local_port, remote_ip, remote_port, self->connection_);
  switch (self->attempts_.before_sending(found, self->easy_)) {
    case CurlAttempts::Verdict::send:
      return CURL_PREREQFUNC_OK;
    case CurlAttempts::Verdict::fresh_connection:
      self->stop_ = Stop::fresh_connection;
      break;
    case CurlAttempts::Verdict::closed_after_sending:
      self->stop_ = Stop::closed_after_sending;
      break;
  }
  return CURL_PREREQFUNC_ABORT;
}

// Curl reads the option when the transfer ends (every release): it then
// closes the connection instead of keeping it for the next request.
void CurlTransfer::carry_no_other_request() {
  curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
  loop_->connections().unfit(connection_);
}

// Taken out of the multi before curl ends it, the transfer's connection is
// closed (curl keeps none whose answer it has not read to its end).
void CurlTransfer::end_where_the_answer_ends() {
  loop_->connections().unfit(connection_);
  for (auto& [fd, watch] : watches_) watch->release();
  watches_.clear();
  ready_.clear();
  loop_->remove(easy_);
  done_ = true;
  result_ = CURLE_OK;
}

void CurlTransfer::arm(const std::shared_ptr<Watch>& watch) {
  auto weak_self = weak_from_this();
  std::weak_ptr<Watch> weak_watch = watch;
  if ((watch->want & CURL_POLL_IN) && !watch->reading) {
    watch->reading = true;
    watch->desc.async_wait(asio::posix::descriptor_base::wait_read,
                           [weak_self, weak_watch](boost::system::error_code ec) {
                             auto w = weak_watch.lock();
                             if (!w) return;
                             w->reading = false;
                             auto t = weak_self.lock();
                             if (ec || !t || !(w->want & CURL_POLL_IN)) return;
                             t->ready_.push_back({w->fd, CURL_CSELECT_IN});
                             t->notify();
                           });
  }
  if ((watch->want & CURL_POLL_OUT) && !watch->writing) {
    watch->writing = true;
    watch->desc.async_wait(asio::posix::descriptor_base::wait_write,
                           [weak_self, weak_watch](boost::system::error_code ec) {
                             auto w = weak_watch.lock();
                             if (!w) return;
                             w->writing = false;
                             auto t = weak_self.lock();
                             if (ec || !t || !(w->want & CURL_POLL_OUT)) return;
                             t->ready_.push_back({w->fd, CURL_CSELECT_OUT});
                             t->notify();
                           });
  }
}

// A socket's or the idle timer's handler runs on the loop outside curl: the
// pump it wakes goes on in place, without a trip through the loop.
void CurlTransfer::notify(bool in_place) { wake_.notify(in_place); }

void CurlTransfer::progress() {
  if (timeout_) deadline_ = std::chrono::steady_clock::now() + *timeout_;
}

bool CurlTransfer::on_socket(curl_socket_t fd, int what) {
  auto found = watches_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (found != watches_.end()) {
      found->second->release();
      watches_.erase(found);
    }
    return true;
  }
  if (found == watches_.end()) {
    auto watch = std::make_shared<Watch>(ex_);
    boost::system::error_code ec;
    watch->desc.assign(fd, ec);
    if (ec) {
      failure_ = std::make_exception_ptr(common::ConnectionError("cannot watch socket: " + ec.message()));
      notify(false);
      return false;
    }
    watch->fd = fd;
    found = watches_.emplace(fd, std::move(watch)).first;
  }
  found->second->want = what;
  // A pump already waiting arms the new interest on waking.
  notify(false);
  return true;
}

void CurlTransfer::on_done(CURLcode result) {
  done_ = true;
  result_ = result;
  if (result == CURLE_OK && mode_ == Mode::exchange) {
    try {
      check_.end();
    } catch (...) {
      failure_ = std::current_exception();
    }
    // The answer was read whole; a connection curl keeps waits for the
    // next. One whose answer curl read otherwise than check_, after which
    // bytes came, or whose head does not keep it, is unfit from now on:
    // the next request found on it goes on a fresh one.
    if (!failure_ && check_.leaves_connection_fit()) {
      loop_->connections().went_idle(connection_, idle_allowed_);
    } else {
      loop_->connections().unfit(connection_);
    }
  }
  notify(false);
}

size_t CurlTransfer::on_write(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<CurlTransfer*>(self_ptr);
  try {
    self->check_.body(std::string_view(data, size * count), self->body_);
  } catch (...) {
    self->failure_ = std::current_exception();
    return 0;  // curl ends the transfer and closes its connection
  }
  if (self->check_.left_over()) self->carry_no_other_request();
  self->progress();
  return size * count;
}

size_t CurlTransfer::on_header(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<CurlTransfer*>(self_ptr);
  const std::string_view line(data, size * count);
  self->progress();
  // Trailer fields (which curl hands over only when it decodes the body)
  // are no header fields of the answer (RFC 9110 6.5.1).
  if (self->headers_done_) return line.size();
  CurlAnswerCheck::Line ended;
  try {
    ended = self->check_.header_line(line, self->easy_);
  } catch (...) {
    self->failure_ = std::current_exception();
    return 0;
  }
  if (ended == CurlAnswerCheck::Line::in_head) return line.size();
  const int status = self->check_.status();
  if (status == 101) {
    // Curl reads one as the final answer; the connection speaks something
    // else from here, so it ends with the request.
    self->stop_ = Stop::switched_protocols;
    return 0;
  }
  if (ended == CurlAnswerCheck::Line::final_head_ended) {
    self->status_ = status;
    self->headers_ = self->check_.take_fields();
    self->headers_done_ = true;
    self->idle_allowed_ = idle_time_allowed(self->headers_);
    if (!self->check_.connection_kept()) self->carry_no_other_request();
  }
  return line.size();
}

int CurlTransfer::on_progress(void* self_ptr, curl_off_t, curl_off_t dl_now, curl_off_t, curl_off_t ul_now) {
  auto* self = static_cast<CurlTransfer*>(self_ptr);
  // An exit that waits for the pool's jobs before OpenSSL's clean-up: a
  // transfer on a pool thread ends at its next piece, not after its last.
  if (common::long_work_should_end()) {
    if (!self->failure_)
      self->failure_ = std::make_exception_ptr(common::RuntimeError("HTTP transfer stopped: the process is exiting"));
    return 1;
  }
  if (dl_now != self->last_dl_ || ul_now != self->last_ul_) {
    self->last_dl_ = dl_now;
    self->last_ul_ = ul_now;
    self->progress();
  }
  return 0;
}

}  // namespace tarn_agents::net::detail
