#include "tarn_agents/platform/net/client/detail/reuse_rules.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

namespace tarn_agents::net::detail {

bool nothing_waits_on(int socket) noexcept {
  char byte;
  const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool may_send_again(std::string_view method) noexcept {
  for (std::string_view idempotent : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"})
    if (method == idempotent) return true;
  return false;
}

std::exception_ptr closed_after_sending() {
  return std::make_exception_ptr(common::ConnectionError(
      "the server closed the connection after the request was sent, so it may have been processed"));
}

std::optional<std::chrono::milliseconds> idle_time_allowed(const Headers& answer) {
  const auto field = answer.get("Keep-Alive");
  if (!field) return std::nullopt;
  // "timeout=5, max=100": parameters in any case and order (RFC 2068 19.7.1.1).
  std::string_view rest = *field;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(','), rest.size());
    std::string_view parameter = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    while (!parameter.empty() && (parameter.front() == ' ' || parameter.front() == '\t')) parameter.remove_prefix(1);
    constexpr std::string_view name = "timeout=";
    if (parameter.size() <= name.size() || !iequals(parameter.substr(0, name.size()), name)) continue;
    parameter.remove_prefix(name.size());
    // Digits alone count; however many, the time is clamped before any
    // conversion, so that no announced number overflows a duration or the
    // time point the caller adds it to.
    std::uint64_t seconds = 0;
    const auto [end_of_number, error] = std::from_chars(parameter.data(), parameter.data() + parameter.size(), seconds);
    if (error == std::errc::result_out_of_range) {
      seconds = LONGEST_IDLE_ANNOUNCED.count();
    } else if (error != std::errc()) {
      return std::nullopt;
    }
    const std::chrono::milliseconds announced =
        std::chrono::seconds(std::min<std::uint64_t>(seconds, LONGEST_IDLE_ANNOUNCED.count()));
    return std::max(announced - std::chrono::seconds(1), announced / 2);
  }
  return std::nullopt;
}

}  // namespace tarn_agents::net::detail
