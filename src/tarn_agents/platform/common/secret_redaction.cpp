#include "tarn_agents/platform/common/secret_redaction.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace tarn_agents::common {

namespace {

struct Registry {
  std::shared_mutex mutex;
  // Longest first, so that a secret holding another is replaced whole.
  std::vector<std::string> secrets;
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: used by errors raised at exit
  return *instance;
}

void add(Registry& r, std::string_view secret) {
  if (secret.size() < MIN_SECRET_LENGTH) return;
  auto at = std::lower_bound(r.secrets.begin(), r.secrets.end(), secret, [](const std::string& held, std::string_view s) {
    return held.size() != s.size() ? held.size() > s.size() : held < s;
  });
  if (at != r.secrets.end() && *at == secret) return;
  r.secrets.insert(at, std::string(secret));
}

bool is_pem_marker(std::string_view line) { return line.rfind("-----", 0) == 0; }

}  // namespace

void register_secret(std::string_view secret) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  add(r, secret);
  if (secret.find('\n') == std::string_view::npos) return;
  std::size_t start = 0;
  while (start < secret.size()) {
    auto end = secret.find('\n', start);
    if (end == std::string_view::npos) end = secret.size();
    auto line = secret.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_pem_marker(line)) add(r, line);
    start = end + 1;
  }
}

std::string redact_secrets(std::string text) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  for (const auto& secret : r.secrets) {
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + REDACTED_SECRET.size())) {
      text.replace(at, secret.size(), REDACTED_SECRET);
    }
  }
  return text;
}

}  // namespace tarn_agents::common
