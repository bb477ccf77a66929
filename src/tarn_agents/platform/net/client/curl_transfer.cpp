#include "tarn_agents/platform/net/client/detail/curl_transfer.hpp"

#include "tarn_agents/platform/common/errors.hpp"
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
    : Transfer(options, std::move(request)), ex_(ex), timeout_(options.timeout), idle_timer_(ex) {
  check_headers(request_->headers);  // before any curl handle exists to leak
  global_init();
  loop_ = CurlLoop::for_executor(ex);
  easy_ = loop_->new_easy();
  if (!easy_) throw common::RuntimeError("could not create an HTTP transfer");

  curl_easy_setopt(easy_, CURLOPT_URL, request_->url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
  // A transfer dropped while its name is being resolved leaves the resolver
  // thread behind instead of waiting for it on the loop thread.
  curl_easy_setopt(easy_, CURLOPT_QUICK_EXIT, 1L);
#endif
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_text_);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_write);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::on_progress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours to follow
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, options.verify ? 1L : 0L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, options.verify ? 2L : 0L);
  if (!options.trust_env) {
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
  } else if (auto proxy = upper_case_http_proxy(request_->url)) {
    curl_easy_setopt(easy_, CURLOPT_PROXY, proxy->c_str());  // curl keeps its own copy
  }
  if (timeout_) curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_->count()));
  if (mode == Mode::connect_only) {
    curl_easy_setopt(easy_, CURLOPT_CONNECT_ONLY, 1L);
    return;
  }

  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &CurlTransfer::on_prerequest);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);

  const std::string& method = request_->method;
  bool sends_body = !request_->body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_->body.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_->body.data());
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  bool has_user_agent = false;
  std::string line;  // one buffer for every line: curl copies each
  for (const auto& [name, value] : request_->headers) {
    if (iequals(name, "User-Agent")) has_user_agent = true;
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
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
  if (!has_user_agent) curl_easy_setopt(easy_, CURLOPT_USERAGENT, USER_AGENT);
}

CurlTransfer::~CurlTransfer() {
  // Stop watching before curl closes its sockets, so no descriptor number is
  // deregistered after it may have been reused.
  for (auto& [fd, watch] : watches_) watch->release();
  watches_.clear();
  if (easy_ && started_) loop_->remove(easy_);
  // A handle left mid-transfer is not kept: nothing half-done is carried
  // into the next request.
  if (easy_) loop_->release_easy(easy_, done_ || !started_);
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
      failure_ = curl_failure(result_, easy_, error_text_, request_->url);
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
  // A fresh connection is never found unfit and curl sends nothing again
  // on one, so a request runs twice at most.
  if (++runs_ > 2) {
    failure_ = closed_after_sending();
    return;
  }
  for (auto& [fd, watch] : watches_) watch->release();
  watches_.clear();
  ready_.clear();
  loop_->remove(easy_);
  curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
  done_ = false;
  result_ = CURLE_OK;
  stop_ = Stop::none;
  attempts_ = 0;
  connection_ = {};
  headers_ = Headers();
  error_text_[0] = '\0';
  if (!loop_->add(easy_, this)) {
    started_ = false;
    failure_ = std::make_exception_ptr(common::RuntimeError("could not start an HTTP transfer"));
  }
}

int CurlTransfer::on_prerequest(void* self_ptr, char* remote_ip, char* local_ip, int remote_port, int local_port) {
  auto* self = static_cast<CurlTransfer*>(self_ptr);
  const auto found = self->loop_->connections().take(local_ip, local_port, remote_ip, remote_port, self->connection_);
  self->stop_ = self->before_sending(found);
  return self->stop_ == Stop::none ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

CurlTransfer::Stop CurlTransfer::before_sending(CurlConnections::Found found) {
  using Found = CurlConnections::Found;
  if (++attempts_ == 1) return found == Found::unfit ? Stop::fresh_connection : Stop::none;
  // Curl sends the request again: the kept connection it went out on died
  // without an answer. What curl counts as sent of it stays counted.
  long sent = 0;
  curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &sent);
  if (sent_again_ || (sent > 0 && !may_send_again(request_->method))) return Stop::closed_after_sending;
  sent_again_ = true;
  return found == Found::fresh ? Stop::none : Stop::fresh_connection;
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
  // The answer was read whole; a connection curl keeps waits for the next.
  if (result == CURLE_OK) loop_->connections().went_idle(connection_, idle_allowed_);
  notify(false);
}

size_t CurlTransfer::on_write(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<CurlTransfer*>(self_ptr);
  self->body_.append(data, size * count);
  self->progress();
  return size * count;
}

size_t CurlTransfer::on_header(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<CurlTransfer*>(self_ptr);
  std::string_view line(data, size * count);
  self->progress();
  // Curl hands the trailer fields over after the final head: they are no
  // header fields of the answer (RFC 9110 6.5.1).
  if (self->headers_done_) return line.size();
  if (line.starts_with("HTTP/")) {  // a new response (after 1xx or a proxy) starts
    self->headers_ = Headers();
    return line.size();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {  // end of a header block
    long code = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code == 101) {
      // Curl reads one as the final answer; the connection speaks something
      // else from here, so it ends with the request.
      self->stop_ = Stop::switched_protocols;
      return 0;
    }
    if (code >= 200) {
      self->status_ = static_cast<int>(code);
      self->headers_done_ = true;
      self->idle_allowed_ = idle_time_allowed(self->headers_);
    }
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  self->headers_.add(std::string(name), std::string(value));
  return size * count;
}

int CurlTransfer::on_progress(void* self_ptr, curl_off_t, curl_off_t dl_now, curl_off_t, curl_off_t ul_now) {
  auto* self = static_cast<CurlTransfer*>(self_ptr);
  if (dl_now != self->last_dl_ || ul_now != self->last_ul_) {
    self->last_dl_ = dl_now;
    self->last_ul_ = ul_now;
    self->progress();
  }
  return 0;
}

}  // namespace tarn_agents::net::detail
