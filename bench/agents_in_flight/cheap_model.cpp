#include "cheap_model.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace bench {

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view CALL_ID_MARK = "@CALL_ID@";
constexpr std::size_t MAX_REQUEST = 64 * 1024 * 1024;

std::string answer_text(json::object message, std::string_view finish_reason) {
  return json::serialize(json::object{
      {"id", "chatcmpl-bench"},
      {"object", "chat.completion"},
      {"created", 0},
      {"model", "bench"},
      {"choices", json::array{json::object{{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish_reason}}}},
      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}});
}

void write_head(std::string& out, std::string_view status, std::string_view content_type, std::size_t length,
                bool keep_alive) {
  out.assign("HTTP/1.1 ");
  out += status;
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(length);
  if (!keep_alive) out += "\r\nConnection: close";
  out += "\r\n\r\n";
}

// The answers, made once. The tool call's is cut where its call id goes.
struct Answers {
  std::string call_head;
  std::string call_tail;
  std::string done;
  std::string not_found = "Not Found";
  std::atomic<unsigned long> next_call{1};

  Answers() {
    json::object call{{"id", CALL_ID_MARK},
                      {"type", "function"},
                      {"function", {{"name", "lookup"}, {"arguments", R"({"key":"k"})"}}}};
    const std::string with_call = answer_text(
        {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array{std::move(call)}}}, "tool_calls");
    const auto mark = with_call.find(CALL_ID_MARK);
    call_head = with_call.substr(0, mark);
    call_tail = with_call.substr(mark + CALL_ID_MARK.size());
    done = answer_text({{"role", "assistant"}, {"content", "Done."}}, "stop");
  }
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

bool has_tool_result(std::string_view body) {
  return body.find(R"("role":"tool")") != std::string_view::npos ||
         body.find(R"("role": "tool")") != std::string_view::npos;
}

// A request's head as far as the model needs it.
struct Head {
  bool valid = false;
  bool chat = false;  // POST /v1/chat/completions
  bool keep_alive = true;
  std::size_t length = 0;  // of the body
};

Head read_head(std::string_view head) {
  Head out;
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  const auto last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || last_space <= first_space) return out;
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = line.substr(last_space + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return out;
  out.chat = method == "POST" && target == "/v1/chat/completions";
  out.keep_alive = version == "HTTP/1.1";
  for (std::size_t at = line_end + 2; at < head.size();) {
    auto end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return out;
    const std::string_view name = field.substr(0, colon);
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (iequals(name, "content-length")) {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), out.length);
      if (ec != std::errc() || p != value.data() + value.size() || out.length > MAX_REQUEST) return out;
    } else if (iequals(name, "transfer-encoding")) {
      return out;  // the agent's requests say their length
    } else if (iequals(name, "connection")) {
      if (iequals(value, "close")) out.keep_alive = false;
      if (iequals(value, "keep-alive")) out.keep_alive = true;
    }
  }
  out.valid = true;
  return out;
}

struct Connection {
  int fd = -1;
  std::string in;        // received and not yet taken as a request
  std::string out;       // an answer the socket did not take whole
  bool busy = false;     // a request waits for its answer
  bool close_after = false;
  bool closed = false;
  bool writing = false;  // watched for room to write
  Clock::time_point arrived;  // when the last bytes read arrived
};

// An answer due at a time; the delay is the same for all, so they fall due
// in the order they were asked for.
struct Due {
  Clock::time_point at;
  Connection* connection;
  bool final_turn;
  bool keep_alive;
};

// One thread's server: its own listening socket on the shared port, its
// connections, and its answers due.
class Loop {
 public:
  Loop(Answers& answers, std::chrono::milliseconds delay, int port, int stop_fd)
      : answers_(answers), delay_(delay), stop_fd_(stop_fd) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Every loop listens on the one port; the kernel shares the connections out.
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0)
      throw std::system_error(errno, std::system_category(), "cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    watch(listener_, EPOLLIN, nullptr);
    watch(stop_fd_, EPOLLIN, &stop_mark_);
  }
  ~Loop() {
    for (auto& [key, c] : connections_)
      if (!c->closed) ::close(c->fd);
    ::close(listener_);
    ::close(epoll_);
  }

  int port() const { return port_; }

  // The loop sleeps until the first answer is due, or for a moment when
  // none is due sooner, and then takes what its sockets have: it does not
  // wait on them, so a request that arrives wakes no one. (A waiting loop
  // would be woken from inside the client's send, on the client's time: a
  // model on another machine costs its clients no such thing.) A request's
  // delay runs from when the kernel received its last bytes, so when it is
  // read makes no difference.
  void run() {
    // Sleeps end on time rather than within the default slack.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    std::array<epoll_event, 256> events;
    for (;;) {
      auto wake = Clock::now() + LOOK_EVERY;
      if (!due_.empty()) wake = std::min(wake, due_.front().at);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wake.time_since_epoch()).count();
      const timespec until{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
      }
      realtime_offset_ = realtime_offset();
      for (int n = static_cast<int>(events.size()); n == static_cast<int>(events.size());) {
        n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 0);
        if (n < 0 && errno != EINTR) return;
        for (int i = 0; i < n; ++i) {
          void* tag = events[i].data.ptr;
          if (tag == &stop_mark_) return;
          if (tag == nullptr) {
            accept_all();
            continue;
          }
          auto* c = static_cast<Connection*>(tag);
          if (events[i].events & EPOLLOUT) flush(*c);
          if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) receive(*c);
          if (c->closed && !c->busy) forget(*c);
        }
      }
      answer_due();
    }
  }

 private:
  void watch(int fd, std::uint32_t events, void* tag) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = tag;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }

  void accept_all() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);  // when each read's bytes arrived
      auto owned = std::make_unique<Connection>();
      auto& c = *owned;
      connections_.emplace(&c, std::move(owned));
      c.fd = fd;
      watch(fd, EPOLLIN | EPOLLRDHUP | EPOLLET, &c);
    }
  }

  // Reads all there is (edge-triggered: until the socket is drained), and
  // when the last of it arrived.
  void receive(Connection& c) {
    thread_local std::array<char, 64 * 1024> inbox;
    while (!c.closed) {
      iovec part{inbox.data(), inbox.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(c.fd, &message, 0);
      if (n > 0) {
        c.arrived = arrival_of(message);
        if (c.in.size() + static_cast<std::size_t>(n) > MAX_REQUEST + 64 * 1024) {
          close(c);
          return;
        }
        c.in.append(inbox.data(), static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < inbox.size()) break;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      close(c);  // the peer's end, or a failure
      return;
    }
    take_request(c);
  }

  // Takes the next whole request, unless one is waiting for its answer.
  void take_request(Connection& c) {
    if (c.busy || c.closed) return;
    const auto head_end = c.in.find("\r\n\r\n");
    if (head_end == std::string::npos) return;
    const Head head = read_head(std::string_view(c.in).substr(0, head_end));
    if (!head.valid) {
      c.busy = true;  // the answer closes the connection
      write(c, "400 Bad Request", "text/plain; charset=utf-8", "Bad Request", false);
      return;
    }
    const std::size_t total = head_end + 4 + head.length;
    if (c.in.size() < total) return;
    const bool final_turn = head.chat && has_tool_result(std::string_view(c.in).substr(head_end + 4, head.length));
    c.in.erase(0, total);
    c.busy = true;
    if (!head.chat) {
      write(c, "404 Not Found", "text/plain; charset=utf-8", answers_.not_found, head.keep_alive);
      return;
    }
    due_.push_back({c.arrived + delay_, &c, final_turn, head.keep_alive});
  }

  void answer_due() {
    const auto now = Clock::now();
    while (!due_.empty() && due_.front().at <= now) {
      const Due due = due_.front();
      due_.pop_front();
      Connection& c = *due.connection;
      if (c.closed) {
        c.busy = false;
        forget(c);
        continue;
      }
      if (due.final_turn) {
        write(c, "200 OK", "application/json", answers_.done, due.keep_alive);
      } else {
        thread_local std::string body;
        body.assign(answers_.call_head);
        body += "call_";
        body += std::to_string(answers_.next_call++);
        body += answers_.call_tail;
        write(c, "200 OK", "application/json", body, due.keep_alive);
      }
      forget(c);
    }
  }

  // Sends an answer in one write when the socket takes it; the rest when
  // there is room. The connection's next request is taken once it is sent.
  void write(Connection& c, std::string_view status, std::string_view type, std::string_view body, bool keep_alive) {
    thread_local std::string head;
    write_head(head, status, type, body.size(), keep_alive);
    c.close_after = !keep_alive;
    std::array<iovec, 2> parts{iovec{const_cast<char*>(head.data()), head.size()},
                               iovec{const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = parts.size();
    ssize_t sent = ::sendmsg(c.fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      close(c);
      c.busy = false;
      return;
    }
    const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
    const std::string whole = done < head.size() + body.size() ? head + std::string(body) : std::string();
    if (!whole.empty()) {
      c.out = whole.substr(done);
      if (!c.writing) {
        c.writing = true;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        event.data.ptr = &c;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
      }
      return;
    }
    sent_whole(c);
  }

  void flush(Connection& c) {
    while (!c.out.empty() && !c.closed) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) {
        close(c);
        c.busy = false;
        return;
      }
      c.out.erase(0, static_cast<std::size_t>(n));
    }
    if (!c.closed) sent_whole(c);
  }

  void sent_whole(Connection& c) {
    c.busy = false;
    if (c.close_after) {
      close(c);
      return;
    }
    take_request(c);
  }

  void close(Connection& c) {
    if (c.closed) return;
    c.closed = true;
    ::close(c.fd);
  }

  // Drops a closed connection that no answer due refers to.
  void forget(Connection& c) {
    if (!c.closed || c.busy) return;
    connections_.erase(&c);
  }

  // The kernel's receive time of a read, on the steady clock (now when it
  // gave none).
  Clock::time_point arrival_of(msghdr& message) const {
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
      if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec at{};
      std::memcpy(&at, CMSG_DATA(part), sizeof at);
      const auto realtime = std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
      const Clock::time_point arrived(std::chrono::duration_cast<Clock::duration>(realtime - realtime_offset_));
      // A stamp that cannot be right (the clock was set meanwhile) is not used.
      const auto now = Clock::now();
      return arrived <= now && now - arrived < LOOK_EVERY * 100 ? arrived : now;
    }
    return Clock::now();
  }

  // The real-time clock's lead over the steady one.
  static std::chrono::nanoseconds realtime_offset() {
    const auto steady = Clock::now().time_since_epoch();
    const auto realtime = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(realtime - steady);
  }

  // How long the loop sleeps at most: new requests are read this late at most.
  static constexpr std::chrono::microseconds LOOK_EVERY{500};

  Answers& answers_;
  std::chrono::milliseconds delay_;
  std::chrono::nanoseconds realtime_offset_{realtime_offset()};
  int stop_fd_;
  int epoll_ = -1;
  int listener_ = -1;
  int port_ = 0;
  char stop_mark_ = 0;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
  std::deque<Due> due_;
};

}  // namespace

struct CheapModel::State {
  std::chrono::milliseconds delay;
  int threads;
  Answers answers;
  int stop_fd = -1;
  std::vector<std::unique_ptr<Loop>> loops;
  std::vector<std::thread> runners;
};

CheapModel::CheapModel(std::chrono::milliseconds delay, int threads) : state_(std::make_unique<State>()) {
  state_->delay = delay;
  state_->threads = threads;
}

CheapModel::~CheapModel() { stop(); }

int CheapModel::start() {
  auto& s = *state_;
  s.stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int port = 0;
  for (int i = 0; i < s.threads; ++i) {
    auto& loop = *s.loops.emplace_back(std::make_unique<Loop>(s.answers, s.delay, port, s.stop_fd));
    port = loop.port();
  }
  for (auto& loop : s.loops) s.runners.emplace_back([&loop] { loop->run(); });
  return port;
}

void CheapModel::stop() {
  auto& s = *state_;
  if (s.stop_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(s.stop_fd, &one, sizeof one);  // stays readable: every loop sees it
  }
  for (auto& runner : s.runners) runner.join();
  s.runners.clear();
  s.loops.clear();
  if (s.stop_fd >= 0) ::close(s.stop_fd);
  s.stop_fd = -1;
}

}  // namespace bench
