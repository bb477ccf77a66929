#include "tarn_agents/platform/net/server/detail/connections.hpp"

#include <algorithm>

namespace tarn_agents::net::detail {

std::uint64_t Connections::microseconds(clock::time_point at) noexcept {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
}

Connections::Slot& Connections::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void Connections::Slot::release() noexcept {
  if (!entry_) return;
  {
    std::lock_guard lock(owner_->mutex_);
    if (entry_->record) owner_->count_out(*entry_);
  }
  entry_.reset();
  owner_ = nullptr;
}

void Connections::Slot::attach(const std::shared_ptr<Session>& session) {
  // Read by the accept loop only once the connection has turned closable
  // (after this, on this thread), through the word's atomic.
  if (entry_) entry_->session = session;
}

void Connections::Slot::idle(bool first) noexcept { set_closable(first ? IDLE_FIRST : IDLE); }

void Connections::Slot::lingering() noexcept { set_closable(LINGERING); }

void Connections::Slot::set_closable(std::uint64_t state) noexcept {
  // Only from busy (the session's own doing): a claimed connection turns
  // closable no more. The hint is raised first, so that it never falls
  // below the closable connections it counts.
  if (!entry_ || state_of(entry_->word.load()) != BUSY) return;
  entry_->record->closable.fetch_add(1);
  entry_->word.store(word_of(state, microseconds(clock::now())));
  owner_->changed_unlocked();
}

Connections::Wake Connections::Slot::wake(bool arrived) noexcept {
  if (!entry_) return Wake::close;  // closed
  if (arrived && state_of(entry_->word.load()) == IDLE_FIRST)
    entry_->record->first_request_at.store(microseconds(clock::now()), std::memory_order_relaxed);
  for (std::uint64_t word = entry_->word.load();;) {
    switch (state_of(word)) {
      case IDLE:
      case IDLE_FIRST:
        if (entry_->word.compare_exchange_weak(word, word_of(BUSY, 0))) {
          entry_->record->closable.fetch_sub(1);
          return Wake::on;
        }
        break;  // claimed meanwhile: `word` holds the claim
      case CLAIMED:
        if (!arrived) return Wake::close;
        // Only this thread changes a claimed connection's state.
        entry_->word.store(word_of(BUSY, 0));
        owner_->changed_unlocked();  // the next may be claimed
        return Wake::kept;
      default:
        return Wake::on;
    }
  }
}

bool Connections::Slot::claimed() const noexcept { return entry_ && state_of(entry_->word.load()) == CLAIMED; }

bool Connections::Slot::refused() const noexcept { return entry_ && entry_->refused; }

void Connections::count_out(Entry& entry) noexcept {
  Record& record = *entry.record;
  const std::uint64_t word = entry.word.load();
  if (closable(word)) record.closable.fetch_sub(1);
  if (state_of(word) == CLAIMED) ++(entry.claimed_at_share ? closed_.at_share : closed_.at_bound);
  if (entry.refused) --record.refused;
  std::erase_if(record.candidates, [&entry](const Candidate& candidate) { return candidate.entry == &entry; });
  const std::size_t before = record.entries.size();
  Entry* last = record.entries.back();
  record.entries[entry.index] = last;
  last->index = entry.index;
  record.entries.pop_back();
  entry.record = nullptr;
  --total_;
  changed();  // a place given back
  if (record.entries.empty()) {
    ranking_.erase({before, &record});
    const Address address = *record.address;  // the key of the element erased
    by_address_.erase(address);
    return;
  }
  rerank(record, before);
}

void Connections::rerank(Record& record, std::size_t before) noexcept {
  const std::size_t now = record.entries.size();
  // Moved within the ranking through its node: no allocation.
  auto node = ranking_.extract({before, &record});
  node.value().first = now;
  ranking_.insert(std::move(node));
}

std::uint64_t Connections::Record::closable_from(std::uint64_t word, std::uint64_t now) const noexcept {
  constexpr auto window = static_cast<std::uint64_t>(std::chrono::microseconds(SENDING_WINDOW).count());
  constexpr auto while_sending = static_cast<std::uint64_t>(std::chrono::microseconds(SETTLED_WHILE_SENDING).count());
  const std::uint64_t last_request = first_request_at.load(std::memory_order_relaxed);
  const bool sending = last_request != 0 && last_request + window > now;
  return since_of(word) + (state_of(word) == IDLE_FIRST && sending ? while_sending : SETTLED_US);
}

Connections::clock::time_point Connections::time_of(std::uint64_t microseconds) noexcept {
  return std::chrono::time_point_cast<clock::duration>(clock::time_point(std::chrono::microseconds(microseconds)));
}

bool Connections::try_claim(Record& record, Entry& entry, std::uint64_t word) noexcept {
  // Fails when the connection turned busy, or waits again, since it was
  // looked at: then it is not the one to close.
  if (!entry.word.compare_exchange_strong(word, word_of(CLAIMED, since_of(word)))) return false;
  record.closable.fetch_sub(1);
  return true;
}

void Connections::look_for_candidates(Record& record, std::uint64_t now, clock::time_point& until) {
  looked_at_.clear();
  for (Entry* entry : record.entries) {
    const std::uint64_t word = entry->word.load();
    if (!closable(word)) continue;
    const std::uint64_t from = record.closable_from(word, now);
    if (from <= now) {
      looked_at_.push_back({entry, word});
    } else {
      until = std::min(until, time_of(from));
    }
  }
  const std::size_t kept = std::min(looked_at_.size(), CANDIDATES);
  auto first = [](const Candidate& a, const Candidate& b) { return sooner(a.word, b.word); };
  std::partial_sort(looked_at_.begin(), looked_at_.begin() + static_cast<std::ptrdiff_t>(kept), looked_at_.end(),
                    first);
  record.candidates.assign(looked_at_.rend() - static_cast<std::ptrdiff_t>(kept), looked_at_.rend());
  record.looked_at = now;
}

bool Connections::look_again(Record& record, std::uint64_t now, clock::time_point& until) {
  if (record.looked_at + LOOK_AGAIN_US > now) {
    // Looked at just now: again once LOOK_AGAIN has passed, not at every
    // change meanwhile (the connections of one address may be tens of
    // thousands, and a change comes with every request's end).
    until = std::min(until, time_of(record.looked_at + LOOK_AGAIN_US));
    return false;
  }
  look_for_candidates(record, now, until);
  return true;
}

Connections::Entry* Connections::claim(Record& record, std::uint64_t last, std::uint64_t now,
                                       clock::time_point& until) {
  if (record.looked_at + SETTLED_US <= now) record.candidates.clear();  // too old: others have settled since
  for (;;) {
    while (!record.candidates.empty()) {
      const Candidate next = record.candidates.back();
      if (state_of(next.word) > last) return nullptr;  // kept for a later look
      record.candidates.pop_back();
      // Its address may have begun to send since it was looked at.
      if (record.closable_from(next.word, now) > now) continue;
      if (try_claim(record, *next.entry, next.word)) return next.entry;
    }
    if (!look_again(record, now, until) || record.candidates.empty()) return nullptr;
  }
}

Connections::Entry* Connections::claim_own(Record& record, std::uint64_t now) {
  for (;;) {
    Entry* first = nullptr;
    std::uint64_t first_word = 0;
    for (Entry* entry : record.entries) {
      const std::uint64_t word = entry->word.load();
      if (entry->refused || !closable(word) || record.closable_from(word, now) > now) continue;
      if (!first || sooner(word, first_word)) {
        first = entry;
        first_word = word;
      }
    }
    if (!first || try_claim(record, *first, first_word)) return first;
  }
}

void Connections::count_in(const Address& client, std::unique_ptr<Entry> entry, Slot& slot) {
  auto [found, made] = by_address_.try_emplace(client);
  Record& record = found->second;
  const std::size_t before = record.entries.size();  // 0 for a new address only
  try {
    record.entries.push_back(entry.get());
    if (made) ranking_.emplace(1, &record);
  } catch (...) {
    if (record.entries.size() > before) record.entries.pop_back();
    if (made) by_address_.erase(found);
    throw;
  }
  if (made) record.address = &found->first;
  if (!made) rerank(record, before);
  if (entry->refused) ++record.refused;
  entry->record = &record;
  entry->index = before;
  ++total_;
  slot = Slot();
  slot.owner_ = this;
  slot.entry_ = std::move(entry);
}

Connections::Step Connections::admit(const Address& client, Slot& slot, clock::time_point now) {
  auto entry = std::make_unique<Entry>();
  std::lock_guard lock(mutex_);
  // Before anything is looked at: a connection that turns closable while
  // it is looked at either is seen, or sees this and tells the caller.
  watching_.store(true);
  const std::uint64_t at = microseconds(now);
  Step step;
  try {
    if (limits_.per_address != 0) {
      const auto found = by_address_.find(client);
      if (found != by_address_.end() && found->second.served() >= limits_.per_address) {
        if (Entry* own = claim_own(found->second, at)) {
          own->claimed_at_share = true;
          return {Step::Kind::claim, own->session, now + CLAIM_ANSWER_WAIT};
        }
        entry->refused = true;
        step.kind = Step::Kind::refused;
      }
    }
    if (limits_.total != 0 && total_ >= limits_.total) {
      step = {Step::Kind::wait, {}, clock::time_point::max()};
      // Lingering or idle between requests first, then waiting for a first request.
      for (const std::uint64_t last : {IDLE, IDLE_FIRST}) {
        std::size_t searched = 0;
        for (auto [count, record] : ranking_) {
          if (searched++ == MAX_ADDRESSES_SEARCHED) break;
          if (record->closable.load() == 0) continue;
          if (Entry* closed = claim(*record, last, at, step.until)) {
            closed->claimed_at_share = false;
            return {Step::Kind::claim, closed->session, now + CLAIM_ANSWER_WAIT};
          }
        }
      }
      step.until = std::min(step.until, now + RECHECK);
      return step;
    }
    count_in(client, std::move(entry), slot);
  } catch (...) {
    watching_.store(false);
    throw;
  }
  watching_.store(false);
  return step;
}

void Connections::stop_watching() noexcept {
  std::lock_guard lock(mutex_);
  watching_.store(false);
}

void Connections::changed() noexcept {
  if (!watching_.load()) return;
  watching_.store(false);
  try {
    if (on_change_) on_change_();
  } catch (...) {
    // Out of memory: the caller looks again at the step's time all the same.
  }
}

void Connections::changed_unlocked() noexcept {
  if (!watching_.load()) return;
  std::lock_guard lock(mutex_);
  changed();
}

Connections::ClosedToMakeRoom Connections::take_closed_to_make_room() noexcept {
  std::lock_guard lock(mutex_);
  return std::exchange(closed_, {});
}

std::size_t Connections::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::size_t Connections::of(const Address& client) const {
  std::lock_guard lock(mutex_);
  const auto found = by_address_.find(client);
  return found == by_address_.end() ? 0 : found->second.entries.size();
}

std::size_t Connections::closable_of(const Address& client) const {
  std::lock_guard lock(mutex_);
  const auto found = by_address_.find(client);
  return found == by_address_.end() ? 0 : found->second.closable.load();
}

}  // namespace tarn_agents::net::detail
