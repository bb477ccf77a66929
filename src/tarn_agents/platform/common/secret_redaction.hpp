#pragma once
// The credentials the library holds (provider API keys, AWS secrets and
// session tokens, service-account keys, access tokens, bearer tokens of MCP
// servers), kept so that no error text carries one out: each is registered
// where it is read, and the texts of errors formed from what a peer answered
// pass through `redact_secrets` before they leave the layer that formed
// them. Some providers echo the key in a refusal; the error then reaches a
// failed A2A task, a log line or a program's output.
//
// A registered secret is looked for as it is and in the forms a peer may
// echo it in (detail/secret_forms.hpp): percent-encoded, and inside base64.
// One pass over a text finds them all, however many are registered.

#include <string>
#include <string_view>

namespace tarn_agents::common {

// Texts shorter than this are not registered: they would be found inside
// ordinary words. Real credentials are far longer.
inline constexpr std::size_t MIN_SECRET_LENGTH = 8;

// What a credential is replaced with.
inline constexpr std::string_view REDACTED_SECRET = "[redacted]";

// Remembers `secret` for the rest of the process (thread-safe). A text in
// several lines (a PEM key) is registered line by line too, so that a part
// of it, or its JSON-escaped form, is found as well.
void register_secret(std::string_view secret);

// Takes back one registration of `secret` (as register_secret split it): a
// text registered several times stays until each registration is taken back,
// so one holder forgetting a credential never unmasks another's. For
// credentials that are replaced while the process runs (access tokens), which
// would otherwise pile up.
void forget_secret(std::string_view secret);

// A registration held for as long as the object lives (moved, not copied).
class ScopedSecret {
 public:
  explicit ScopedSecret(std::string secret);
  ~ScopedSecret();
  ScopedSecret(ScopedSecret&& other) noexcept;
  ScopedSecret& operator=(ScopedSecret&& other) noexcept;
  ScopedSecret(const ScopedSecret&) = delete;
  ScopedSecret& operator=(const ScopedSecret&) = delete;

  const std::string& text() const noexcept { return secret_; }

 private:
  std::string secret_;
  bool held_ = false;
};

// How many texts are registered now (lines of a multi-line secret count
// each; the encoded forms of each are not counted): what a long-running
// process watches to see that it stays bounded.
std::size_t registered_secret_count();

// `text` with every registered credential, in any of its forms, replaced by
// REDACTED_SECRET (overlapping finds as one).
std::string redact_secrets(std::string text);

// A peer's text shown in part: redacted first, then cut to `max_code_points`
// (invalid UTF-8 replaced), so that a secret across the cut is removed
// whole; a cut that would end with the beginning of a registered form (four
// characters of it or more) is moved back before it. `cut_marker` (such as "...") is added when
// something was cut. What every error text quoting a peer's answer uses.
std::string redacted_excerpt(std::string_view text, std::size_t max_code_points, std::string_view cut_marker = {});

}  // namespace tarn_agents::common
