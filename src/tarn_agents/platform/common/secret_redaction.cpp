#include "tarn_agents/platform/common/secret_redaction.hpp"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "tarn_agents/platform/common/detail/secret_forms.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

namespace tarn_agents::common {

namespace {

using Forms = std::vector<std::string>;

struct HeldSecret {
  std::string text;
  std::size_t registrations = 0;
  std::shared_ptr<const Forms> forms;  // the text itself first
};

// Every form of every registered secret, found in one pass over a text: a
// form is at least MIN_SECRET_LENGTH bytes, so its first eight bytes (its
// head) pick the few forms worth comparing at a place, and a bit set over a
// hash of the head lets almost every place go after one load.
class FormIndex {
 public:
  static constexpr std::size_t HEAD = 8;
  static_assert(MIN_SECRET_LENGTH >= HEAD && detail::MIN_BASE64_FORM_LENGTH >= HEAD);

  explicit FormIndex(const std::vector<HeldSecret>& secrets) {
    for (const auto& secret : secrets) {
      owners_.push_back(secret.forms);
      for (const auto& form : *secret.forms) {
        entries_.push_back(Entry{head_of(form.data()), form});
        longest_form_ = std::max(longest_form_, form.size());
      }
    }
    // By head, the longest first, so that the first that matches is the longest.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.head != b.head ? a.head < b.head : a.form.size() > b.form.size();
    });
    for (const auto& entry : entries_) filter_.set(bucket(entry.head));
  }

  bool empty() const { return entries_.empty(); }
  std::size_t longest_form() const { return longest_form_; }

  // The length of the longest form that starts at `at`, 0 for none.
  std::size_t longest_at(std::string_view text, std::size_t at) const {
    if (text.size() - at < HEAD) return 0;
    const std::uint64_t head = head_of(text.data() + at);
    if (!filter_.test(bucket(head))) return 0;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), head,
                               [](const Entry& e, std::uint64_t h) { return e.head < h; });
    for (; it != entries_.end() && it->head == head; ++it) {
      if (text.substr(at).starts_with(it->form)) return it->form.size();
    }
    return 0;
  }

  // Whether some form begins with `tail` (and is longer).
  bool some_form_begins_with(std::string_view tail) const {
    for (const auto& entry : entries_) {
      if (entry.form.size() > tail.size() && entry.form.starts_with(tail)) return true;
    }
    return false;
  }

 private:
  struct Entry {
    std::uint64_t head;
    std::string_view form;  // into one of owners_
  };

  static std::uint64_t head_of(const char* at) {
    std::uint64_t head;
    std::memcpy(&head, at, HEAD);
    return head;
  }
  static std::size_t bucket(std::uint64_t head) { return (head * 0x9E3779B97F4A7C15ull) >> 48; }

  std::vector<std::shared_ptr<const Forms>> owners_;
  std::vector<Entry> entries_;
  std::bitset<(1u << 16)> filter_;
  std::size_t longest_form_ = 0;
};

struct Registry {
  std::shared_mutex mutex;
  // Longest first (then by text), found by binary search.
  std::vector<HeldSecret> secrets;
  // Made again on the first redaction after a change.
  std::shared_ptr<const FormIndex> index;
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: used by errors raised at exit
  return *instance;
}

std::shared_ptr<const FormIndex> current_index() {
  auto& r = registry();
  {
    std::shared_lock lock(r.mutex);
    if (r.index) return r.index;
  }
  std::unique_lock lock(r.mutex);
  if (!r.index) r.index = std::make_shared<const FormIndex>(r.secrets);
  return r.index;
}

std::vector<HeldSecret>::iterator secret_place(Registry& r, std::string_view secret) {
  return std::lower_bound(r.secrets.begin(), r.secrets.end(), secret, [](const HeldSecret& held, std::string_view s) {
    return held.text.size() != s.size() ? held.text.size() > s.size() : held.text < s;
  });
}

void add(Registry& r, std::string_view secret) {
  if (secret.size() < MIN_SECRET_LENGTH) return;
  auto at = secret_place(r, secret);
  if (at == r.secrets.end() || at->text != secret) {
    auto forms = std::make_shared<const Forms>(detail::secret_forms(secret));
    at = r.secrets.insert(at, HeldSecret{std::string(secret), 0, std::move(forms)});
    r.index.reset();
  }
  ++at->registrations;
}

void drop_registration(Registry& r, std::string_view secret) {
  if (secret.size() < MIN_SECRET_LENGTH) return;
  auto at = secret_place(r, secret);
  if (at == r.secrets.end() || at->text != secret) return;
  if (--at->registrations == 0) {
    r.secrets.erase(at);
    r.index.reset();
  }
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

// Every stretch of `text` covered by a form is replaced; finds that overlap
// make one stretch (and one marker), so no part of either is left.
std::string redact_with(const FormIndex& index, std::string text) {
  if (index.empty()) return text;
  struct Stretch {
    std::size_t start, end;
  };
  std::vector<Stretch> stretches;
  bool all_long = true;  // no stretch shorter than the marker
  for (std::size_t at = 0; at + FormIndex::HEAD <= text.size(); ++at) {
    const std::size_t length = index.longest_at(text, at);
    if (length == 0) continue;
    if (!stretches.empty() && at < stretches.back().end) {
      stretches.back().end = std::max(stretches.back().end, at + length);
    } else {
      if (!stretches.empty()) all_long = all_long && stretches.back().end - stretches.back().start >= REDACTED_SECRET.size();
      stretches.push_back({at, at + length});
    }
  }
  if (stretches.empty()) return text;
  all_long = all_long && stretches.back().end - stretches.back().start >= REDACTED_SECRET.size();
  if (all_long) {
    // The text only shrinks: rewritten in place, behind where it is read
    // (a second buffer as large as the text costs more than the search).
    char* data = text.data();
    std::size_t written = 0, read = 0;
    for (const auto& stretch : stretches) {
      std::memmove(data + written, data + read, stretch.start - read);
      written += stretch.start - read;
      std::memcpy(data + written, REDACTED_SECRET.data(), REDACTED_SECRET.size());
      written += REDACTED_SECRET.size();
      read = stretch.end;
    }
    std::memmove(data + written, data + read, text.size() - read);
    text.resize(written + text.size() - read);
    return text;
  }
  std::string out;
  out.reserve(text.size() + stretches.size() * REDACTED_SECRET.size());
  std::size_t read = 0;
  for (const auto& stretch : stretches) {
    out.append(text, read, stretch.start - read);
    out += REDACTED_SECRET;
    read = stretch.end;
  }
  out.append(text, read);
  return out;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Moves the end of a cut text back while what it ends with is the
// beginning of a registered form, to a code point's start. Fewer than
// SECRET_BEGINNING_KEPT bytes are left: they tell nothing of a key ("sk-")
// and would match the end of ordinary text by chance.
constexpr std::size_t SECRET_BEGINNING_KEPT = 4;

void drop_secret_beginning(const FormIndex& index, std::string& cut) {
  for (bool moved = true; moved && cut.size() >= SECRET_BEGINNING_KEPT;) {
    moved = false;
    const std::size_t first = cut.size() >= index.longest_form() ? cut.size() - index.longest_form() + 1 : 0;
    for (std::size_t start = first; start + SECRET_BEGINNING_KEPT <= cut.size(); ++start) {
      if (index.some_form_begins_with(std::string_view(cut).substr(start))) {
        while (start > 0 && is_continuation_byte(cut[start])) --start;
        cut.resize(start);
        moved = true;
        break;
      }
    }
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

std::string redact_secrets(std::string text) { return redact_with(*current_index(), std::move(text)); }

std::string redacted_excerpt(std::string_view text, std::size_t max_code_points, std::string_view cut_marker) {
  const auto index = current_index();
  std::string redacted = redact_with(*index, std::string(text));
  if (utf8_length(redacted) <= max_code_points) return utf8_sanitize(redacted);
  std::string cut = utf8_cut(redacted, max_code_points);
  drop_secret_beginning(*index, cut);
  cut += cut_marker;
  return cut;
}

}  // namespace tarn_agents::common
