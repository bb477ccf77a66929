#include "tarn_agents/platform/net/server/detail/admission.hpp"

#include "tarn_agents/platform/aio/free_memory.hpp"  // LARGE_WORK_BYTES

#include <cstring>
#include <string_view>
#include <utility>

namespace tarn_agents::net::detail {

namespace asio = boost::asio;

Admission::Address Admission::address_of(const asio::ip::address& address) {
  if (address.is_v4()) return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
  return address.to_v6().to_bytes();
}

std::size_t Admission::AddressHash::operator()(const Address& address) const noexcept {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, address.data(), 8);
  std::memcpy(&low, address.data() + 8, 8);
  return std::hash<std::uint64_t>{}(high * 0x9e3779b97f4a7c15ULL ^ low);
}

Admission::Ticket::Ticket(Ticket&& other) noexcept
    : admission_(std::exchange(other.admission_, nullptr)),
      client_(other.client_),
      body_bytes_(other.body_bytes_),
      alone_(other.alone_),
      large_(other.large_) {}

Admission::Ticket& Admission::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    reset();
    admission_ = std::exchange(other.admission_, nullptr);
    client_ = other.client_;
    body_bytes_ = other.body_bytes_;
    alone_ = other.alone_;
    large_ = other.large_;
  }
  return *this;
}

void Admission::Ticket::reset() noexcept {
  if (admission_) admission_->release(*this);
  admission_ = nullptr;
}

std::optional<std::string> Admission::Ticket::grow_to(std::size_t body_bytes) {
  if (!admission_ || body_bytes <= body_bytes_) return std::nullopt;
  std::lock_guard lock(admission_->mutex_);
  Use& mine = admission_->by_address_[client_];
  if (!alone_) {
    if (auto why = admission_->over_limits(&mine, 0, body_bytes - body_bytes_)) return why;
  }
  admission_->count_body(*this, mine, body_bytes);
  return std::nullopt;
}

void Admission::count_body(Ticket& ticket, Use& mine, std::size_t body_bytes) {
  const std::size_t more = body_bytes - ticket.body_bytes_;
  mine.body_bytes += more;
  total_.body_bytes += more;
  ticket.body_bytes_ = body_bytes;
  if (!ticket.large_ && body_bytes >= aio::LARGE_WORK_BYTES) {
    ticket.large_ = true;
    ++large_requests_;
  }
}

std::optional<std::string> Admission::over_limits(const Use* mine, std::size_t requests,
                                                  std::size_t body_bytes) const {
  const Use none;
  if (!mine) mine = &none;
  auto over = [](std::size_t used, std::size_t more, std::size_t limit) {
    return more != 0 && limit != 0 && used + more > limit;
  };
  if (over(total_.requests, requests, limits_.requests))
    return "the server is serving as many requests as it takes at once (" + std::to_string(limits_.requests) + ")";
  if (over(mine->requests, requests, limits_.requests_per_address))
    return "the server is serving as many requests from this client address as one address may have at once (" +
           std::to_string(limits_.requests_per_address) + ")";
  if (over(total_.body_bytes, body_bytes, limits_.body_bytes))
    return "the request bodies the server is taking in would pass the " + std::to_string(limits_.body_bytes) +
           " bytes it holds at once";
  if (over(mine->body_bytes, body_bytes, limits_.body_bytes_per_address))
    return "the request bodies from this client address would pass the " +
           std::to_string(limits_.body_bytes_per_address) + " bytes one address may have the server hold at once";
  return std::nullopt;
}

std::optional<std::string> Admission::check(const Address& client, std::size_t body_bytes) const {
  std::lock_guard lock(mutex_);
  if (total_.requests == 0) return std::nullopt;  // alone: always let in
  auto found = by_address_.find(client);
  return over_limits(found == by_address_.end() ? nullptr : &found->second, 1, body_bytes);
}

Admission::Ticket Admission::admit(const Address& client, std::size_t body_bytes, std::string& refusal) {
  Ticket ticket;
  std::lock_guard lock(mutex_);
  const bool alone = total_.requests == 0;
  Use& mine = by_address_[client];
  if (!alone) {
    if (auto why = over_limits(&mine, 1, body_bytes)) {
      if (mine.requests == 0) by_address_.erase(client);
      refusal = std::move(*why);
      return ticket;
    }
  }
  ++mine.requests;
  ++total_.requests;
  ticket.admission_ = this;
  ticket.client_ = client;
  ticket.alone_ = alone;
  count_body(ticket, mine, body_bytes);
  return ticket;
}

void Admission::release(Ticket& ticket) noexcept {
  bool last_large = false;
  {
    std::lock_guard lock(mutex_);
    auto found = by_address_.find(ticket.client_);
    if (found != by_address_.end()) {
      Use& mine = found->second;
      mine.requests -= 1;
      mine.body_bytes -= ticket.body_bytes_;
      if (mine.requests == 0) by_address_.erase(found);
    }
    total_.requests -= 1;
    total_.body_bytes -= ticket.body_bytes_;
    if (ticket.large_) last_large = --large_requests_ == 0;
  }
  ticket.body_bytes_ = 0;
  ticket.large_ = false;
  if (last_large && large_work_over_) large_work_over_();
}

std::size_t Admission::requests() const {
  std::lock_guard lock(mutex_);
  return total_.requests;
}

std::size_t Admission::body_bytes() const {
  std::lock_guard lock(mutex_);
  return total_.body_bytes;
}

}  // namespace tarn_agents::net::detail
