#pragma once
// How much the server is serving at once, in all and for each client
// address, and whether one more request, or more of a request's body, may
// come in (see ServerOptions, "Overload"). A request holds a place from the
// first of its body until its answer has been written, and its body counts
// by the bytes that have arrived, grown as they arrive: what a client only
// announces holds nothing. A request that comes when nothing else is served
// is always let in, and its body may grow past the limits (the body limit
// alone bounds it). A refusal comes with its reason, for the busy answer.
//
// The requests whose bodies reach aio::LARGE_WORK_BYTES are counted too: when
// the last of them ends (answered or abandoned halfway), `large_work_over`
// is called, to give the memory they took back.

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarn_agents::net::detail {

struct AdmissionLimits {
  std::size_t requests = 0;  // 0: no limit, as for each of these
  std::size_t body_bytes = 0;
  std::size_t requests_per_address = 0;
  std::size_t body_bytes_per_address = 0;
};

class Admission {
 public:
  // A client address, IPv4 as IPv4-mapped IPv6.
  using Address = std::array<unsigned char, 16>;
  static Address address_of(const boost::asio::ip::address& address);
  struct AddressHash {
    std::size_t operator()(const Address& address) const noexcept;
  };

  // The bytes of a body counted when its head is weighed: about what one
  // read takes in.
  static constexpr std::size_t FIRST_BODY_STEP = 64 * 1024;

  Admission(AdmissionLimits limits, std::function<void()> large_work_over)
      : limits_(limits), large_work_over_(std::move(large_work_over)) {}

  // One admitted request's place and body bytes, given back when it is
  // destroyed or reset.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { reset(); }
    void reset() noexcept;
    explicit operator bool() const noexcept { return admission_ != nullptr; }
    // Counts the body as `body_bytes` long (what has arrived of it); the
    // reason when that would take the server or the client's address over a
    // limit (nothing is counted then).
    std::optional<std::string> grow_to(std::size_t body_bytes);

   private:
    friend class Admission;
    Admission* admission_ = nullptr;
    Address client_{};
    std::size_t body_bytes_ = 0;
    bool alone_ = false;  // let in when nothing else was served: not bounded
    bool large_ = false;  // counted among the large requests
  };

  // Nothing when a request from `client` whose body would take `body_bytes`
  // fits now, else why not; nothing is taken.
  std::optional<std::string> check(const Address& client, std::size_t body_bytes) const;
  // A place for a request from `client` with `body_bytes` of its body
  // arrived, or an empty ticket and the reason in `refusal`.
  Ticket admit(const Address& client, std::size_t body_bytes, std::string& refusal);

  std::size_t requests() const;
  std::size_t body_bytes() const;

 private:
  struct Use {
    std::size_t requests = 0;
    std::size_t body_bytes = 0;
  };
  // Under the lock: why `requests` more requests with `body_bytes` more
  // bytes from the address using `mine` would not fit.
  std::optional<std::string> over_limits(const Use* mine, std::size_t requests, std::size_t body_bytes) const;
  // Under the lock: counts the ticket's body as `body_bytes` long.
  void count_body(Ticket& ticket, Use& mine, std::size_t body_bytes);
  void release(Ticket& ticket) noexcept;

  const AdmissionLimits limits_;
  const std::function<void()> large_work_over_;
  mutable std::mutex mutex_;
  Use total_;
  std::unordered_map<Address, Use, AddressHash> by_address_;
  std::size_t large_requests_ = 0;
};

}  // namespace tarn_agents::net::detail
