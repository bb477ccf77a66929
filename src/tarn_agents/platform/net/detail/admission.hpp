#pragma once
// How much the server is serving at once, and whether one more request may
// come in (see ServerOptions::max_requests_in_flight and
// max_body_bytes_in_flight). A request is counted from the moment its head
// is read, by the body length it announces, until its answer has been
// written; one that would take the server over a limit is refused before
// its body is read. A request that comes when nothing else is served is
// always let in, however large (the body limit alone bounds it).

#include <atomic>
#include <cstddef>

namespace tarn_agents::net::detail {

class Admission {
 public:
  Admission(std::size_t max_requests, std::size_t max_body_bytes)
      : max_requests_(max_requests), max_body_bytes_(max_body_bytes) {}

  // One admitted request's share, given back when it is destroyed or reset.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { reset(); }
    void reset() noexcept;
    explicit operator bool() const noexcept { return admission_ != nullptr; }

   private:
    friend class Admission;
    Ticket(Admission& admission, std::size_t body_bytes) : admission_(&admission), body_bytes_(body_bytes) {}
    Admission* admission_ = nullptr;
    std::size_t body_bytes_ = 0;
  };

  // A ticket for a request announcing `body_bytes`, or an empty one when
  // taking it in would go over a limit.
  Ticket admit(std::size_t body_bytes);

  std::size_t requests() const noexcept { return requests_.load(std::memory_order_relaxed); }
  std::size_t body_bytes() const noexcept { return body_bytes_.load(std::memory_order_relaxed); }

 private:
  void release(std::size_t body_bytes) noexcept;

  const std::size_t max_requests_;    // 0: no limit
  const std::size_t max_body_bytes_;  // 0: no limit
  std::atomic<std::size_t> requests_{0};
  std::atomic<std::size_t> body_bytes_{0};
};

}  // namespace tarn_agents::net::detail
