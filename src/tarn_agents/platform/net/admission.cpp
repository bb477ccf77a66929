#include "tarn_agents/platform/net/detail/admission.hpp"

#include <utility>

namespace tarn_agents::net::detail {

Admission::Ticket::Ticket(Ticket&& other) noexcept
    : admission_(std::exchange(other.admission_, nullptr)), body_bytes_(other.body_bytes_) {}

Admission::Ticket& Admission::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    reset();
    admission_ = std::exchange(other.admission_, nullptr);
    body_bytes_ = other.body_bytes_;
  }
  return *this;
}

void Admission::Ticket::reset() noexcept {
  if (auto* admission = std::exchange(admission_, nullptr)) admission->release(body_bytes_);
}

Admission::Ticket Admission::admit(std::size_t body_bytes) {
  // Taken first and given back when over: two requests admitted at the same
  // moment cannot both slip under a limit only one of them fits.
  const std::size_t requests_before = requests_.fetch_add(1, std::memory_order_acq_rel);
  const std::size_t bytes_before = body_bytes_.fetch_add(body_bytes, std::memory_order_acq_rel);
  const bool alone = requests_before == 0;
  const bool too_many = max_requests_ != 0 && requests_before >= max_requests_;
  const bool too_large = max_body_bytes_ != 0 && bytes_before + body_bytes > max_body_bytes_;
  if (!alone && (too_many || too_large)) {
    release(body_bytes);
    return {};
  }
  return Ticket(*this, body_bytes);
}

void Admission::release(std::size_t body_bytes) noexcept {
  body_bytes_.fetch_sub(body_bytes, std::memory_order_acq_rel);
  requests_.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace tarn_agents::net::detail
