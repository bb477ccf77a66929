#include "tarn_agents/platform/common/secret_redaction.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace tarn_agents::common {

namespace {

struct HeldSecret {
  std::string text;
  std::size_t registrations = 0;
};

struct Registry {
  std::shared_mutex mutex;
  // Longest first, so that a secret holding another is replaced whole.
  std::vector<HeldSecret> secrets;
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: used by errors raised at exit
  return *instance;
}

std::vector<HeldSecret>::iterator secret_place(Registry& r, std::string_view secret) {
  return std::lower_bound(r.secrets.begin(), r.secrets.end(), secret, [](const HeldSecret& held, std::string_view s) {
    return held.text.size() != s.size() ? held.text.size() > s.size() : held.text < s;
  });
}

void add(Registry& r, std::string_view secret) {
  if (secret.size() < MIN_SECRET_LENGTH) return;
  auto at = secret_place(r, secret);
  if (at == r.secrets.end() || at->text != secret) at = r.secrets.insert(at, HeldSecret{std::string(secret)});
  ++at->registrations;
}

void drop_registration(Registry& r, std::string_view secret) {
  if (secret.size() < MIN_SECRET_LENGTH) return;
  auto at = secret_place(r, secret);
  if (at == r.secrets.end() || at->text != secret) return;
  if (--at->registrations == 0) r.secrets.erase(at);
}

bool is_pem_marker(std::string_view line) { return line.rfind("-----", 0) == 0; }

// Applies `step` to the secret and, for a text in several lines, to each
// line but the PEM markers: registering and forgetting split alike.
template <class Step>
void each_secret_part(std::string_view secret, Step step) {
  step(secret);
  if (secret.find('\n') == std::string_view::npos) return;
  std::size_t start = 0;
  while (start < secret.size()) {
    auto end = secret.find('\n', start);
    if (end == std::string_view::npos) end = secret.size();
    auto line = secret.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_pem_marker(line)) step(line);
    start = end + 1;
  }
}

}  // namespace

void register_secret(std::string_view secret) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  each_secret_part(secret, [&r](std::string_view part) { add(r, part); });
}

void forget_secret(std::string_view secret) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  each_secret_part(secret, [&r](std::string_view part) { drop_registration(r, part); });
}

std::size_t registered_secret_count() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  return r.secrets.size();
}

ScopedSecret::ScopedSecret(std::string secret) : secret_(std::move(secret)), held_(true) { register_secret(secret_); }

ScopedSecret::~ScopedSecret() {
  if (held_) forget_secret(secret_);
}

ScopedSecret::ScopedSecret(ScopedSecret&& other) noexcept
    : secret_(std::move(other.secret_)), held_(std::exchange(other.held_, false)) {}

ScopedSecret& ScopedSecret::operator=(ScopedSecret&& other) noexcept {
  if (this != &other) {
    if (held_) forget_secret(secret_);
    secret_ = std::move(other.secret_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

std::string redact_secrets(std::string text) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  for (const auto& secret : r.secrets) {
    const std::string& held = secret.text;
    for (auto at = text.find(held); at != std::string::npos; at = text.find(held, at + REDACTED_SECRET.size())) {
      text.replace(at, held.size(), REDACTED_SECRET);
    }
  }
  return text;
}

}  // namespace tarn_agents::common
