#include "tarn_agents/platform/net/server/detail/connections.hpp"

#include <algorithm>
#include <limits>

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

void Connections::Slot::reading(clock::time_point slow_from) noexcept {
  if (!entry_) return;
  const std::uint64_t from = microseconds(slow_from);
  Record& record = *entry_->record;
  for (std::uint64_t word = entry_->word.load();;) {
    switch (state_of(word)) {
      case BUSY:
        // The hints first, so that they never fall below what they count.
        record.closable.fetch_add(1);
        record.reading.fetch_add(1);
        entry_->word.store(word_of(READING, from));
        owner_->changed_unlocked();
        return;
      case READING:
        // Not told: it is slow no sooner than the caller of admit was told.
        if (entry_->word.compare_exchange_weak(word, word_of(READING, from))) return;
        break;  // claimed meanwhile: `word` holds the claim
      case CLAIMED:
        if (from <= microseconds(clock::now())) return;  // still slow: its session closes it
        // Caught up: kept, reading on (only this thread changes a claimed
        // connection's state).
        record.closable.fetch_add(1);
        record.reading.fetch_add(1);
        entry_->word.store(word_of(READING, from));
        owner_->changed_unlocked();  // the next may be claimed
        return;
      default:
        return;
    }
  }
}

void Connections::Slot::read_on() noexcept {
  if (!entry_) return;
  for (std::uint64_t word = entry_->word.load();;) {
    switch (state_of(word)) {
      case READING:
        if (entry_->word.compare_exchange_weak(word, word_of(BUSY, 0))) {
          entry_->record->closable.fetch_sub(1);
          entry_->record->reading.fetch_sub(1);
          return;
        }
        break;  // claimed meanwhile
      case CLAIMED:
        entry_->word.store(word_of(BUSY, 0));  // kept: its request came whole
        owner_->changed_unlocked();
        return;
      default:
        return;
    }
  }
}

Connections::Wake Connections::Slot::wake(bool arrived) noexcept {
  if (!entry_) return Wake::close;  // closed
  if (arrived && state_of(entry_->word.load()) == IDLE_FIRST)
    entry_->record->first_request(microseconds(clock::now()));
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
  if (state_of(word) == READING) record.reading.fetch_sub(1);
  if (state_of(word) == CLAIMED) ++(entry.claimed_at_share ? closed_.at_share : closed_.at_bound);
  if (entry.refused) --record.refused;
  std::erase_if(record.candidates, [&entry](const Candidate& candidate) { return candidate.entry == &entry; });
  if (claim_in_flight_ == &entry) claim_in_flight_ = nullptr;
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

void Connections::Record::first_request(std::uint64_t now) noexcept {
  const std::uint64_t second = now / SECOND_US;
  for (std::uint64_t counted = first_requests.load(std::memory_order_relaxed);;) {
    const bool same_second = counted >> COUNT_BITS == second;
    if (same_second && (counted & ((1u << COUNT_BITS) - 1)) == (1u << COUNT_BITS) - 1) return;  // enough
    const std::uint64_t next = same_second ? counted + 1 : (second << COUNT_BITS | 1);
    if (!first_requests.compare_exchange_weak(counted, next, std::memory_order_relaxed)) continue;
    if (!same_second) first_requests_before.store(counted, std::memory_order_relaxed);
    return;
  }
}

void Connections::Record::see_sending(std::size_t waiting_first, std::uint64_t now) noexcept {
  // The first requests of this second and the one before, over the time
  // they span (one second and what has passed of this one).
  const std::uint64_t second = now / SECOND_US;
  std::uint64_t came = 0;
  for (const std::uint64_t counted :
       {first_requests.load(std::memory_order_relaxed), first_requests_before.load(std::memory_order_relaxed)}) {
    const std::uint64_t at = counted >> COUNT_BITS;
    if (at == second || at + 1 == second) came += counted & ((1u << COUNT_BITS) - 1);
  }
  const std::uint64_t span = SECOND_US + now % SECOND_US;
  constexpr auto within = static_cast<std::uint64_t>(std::chrono::microseconds(REACHED_WITHIN).count());
  // At came / span a microsecond, as many as are waiting within `within`.
  sending = came > 0 && waiting_first * span <= came * within;
}

std::uint64_t Connections::Record::closable_from(std::uint64_t word) const noexcept {
  constexpr auto while_sending = static_cast<std::uint64_t>(std::chrono::microseconds(SETTLED_WHILE_SENDING).count());
  switch (state_of(word)) {
    case READING:
    case IDLE:
      return since_of(word);
    case IDLE_FIRST:
      return since_of(word) + (sending ? while_sending : SETTLED_US);
    default:
      return since_of(word) + SETTLED_US;
  }
}

std::uint64_t Connections::Record::closable_at_share_from(std::uint64_t word) const noexcept {
  if (state_of(word) == READING) return std::numeric_limits<std::uint64_t>::max();
  return std::max(closable_from(word), since_of(word) + SETTLED_US);
}

Connections::clock::time_point Connections::time_of(std::uint64_t microseconds) noexcept {
  return std::chrono::time_point_cast<clock::duration>(clock::time_point(std::chrono::microseconds(microseconds)));
}

bool Connections::try_claim(Record& record, Entry& entry, std::uint64_t word, std::uint64_t now) noexcept {
  // Fails when the connection turned busy, or waits again, since it was
  // looked at: then it is not the one to close. One reading is, while it
  // is still slow.
  const std::uint64_t state = state_of(word);
  while (!entry.word.compare_exchange_strong(word, word_of(CLAIMED, since_of(word)))) {
    if (state != READING || state_of(word) != READING || since_of(word) > now) return false;
  }
  record.closable.fetch_sub(1);
  if (state == READING) record.reading.fetch_sub(1);
  return true;
}

void Connections::look_for_candidates(Record& record, std::uint64_t now, clock::time_point& until) {
  looked_at_.clear();
  std::size_t waiting_first = 0;
  for (Entry* entry : record.entries) {
    const std::uint64_t word = entry->word.load();
    if (!closable(word)) continue;
    waiting_first += state_of(word) == IDLE_FIRST ? 1 : 0;
    looked_at_.push_back({entry, word});
  }
  record.see_sending(waiting_first, now);
  std::erase_if(looked_at_, [&](const Candidate& candidate) {
    const std::uint64_t from = record.closable_from(candidate.word);
    if (from <= now) return false;
    until = std::min(until, time_of(from));
    return true;
  });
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

const Connections::Candidate* Connections::first_candidate(Record& record, std::uint64_t last, std::uint64_t now,
                                                           clock::time_point& until) {
  if (record.looked_at + SETTLED_US <= now) record.candidates.clear();  // too old: others have settled since
  for (;;) {
    if (!record.candidates.empty()) {
      const Candidate& next = record.candidates.back();
      return state_of(next.word) <= last ? &next : nullptr;  // a later state is kept for a later look
    }
    if (!look_again(record, now, until) || record.candidates.empty()) return nullptr;
  }
}

Connections::Entry* Connections::claim(Record& record, std::uint64_t last, std::uint64_t now,
                                       clock::time_point& until) {
  while (const Candidate* next = first_candidate(record, last, now, until)) {
    const Candidate chosen = *next;
    record.candidates.pop_back();
    if (try_claim(record, *chosen.entry, chosen.word, now)) return chosen.entry;
  }
  return nullptr;
}

Connections::Entry* Connections::claim_longest_waiting(std::uint64_t last, std::uint64_t now,
                                                       clock::time_point& until) {
  for (;;) {
    Record* first = nullptr;
    std::size_t searched = 0;
    for (auto [count, record] : ranking_) {
      if (searched++ == MAX_ADDRESSES_SEARCHED) break;
      if (record->closable.load() == 0) continue;
      const Candidate* next = first_candidate(*record, last, now, until);
      if (next && (!first || sooner(next->word, first->candidates.back().word))) first = record;
    }
    if (!first) return nullptr;
    const Candidate chosen = first->candidates.back();
    first->candidates.pop_back();
    // Else it turned busy, or waits again, since it was looked at: the next.
    if (try_claim(*first, *chosen.entry, chosen.word, now)) return chosen.entry;
  }
}

Connections::Entry* Connections::claim_own(Record& record, std::uint64_t now) {
  std::size_t waiting_first = 0;
  for (Entry* entry : record.entries) waiting_first += state_of(entry->word.load()) == IDLE_FIRST ? 1 : 0;
  record.see_sending(waiting_first, now);
  for (;;) {
    Entry* first = nullptr;
    std::uint64_t first_word = 0;
    for (Entry* entry : record.entries) {
      const std::uint64_t word = entry->word.load();
      if (entry->refused || !closable(word) || record.closable_at_share_from(word) > now) continue;
      if (!first || sooner(word, first_word)) {
        first = entry;
        first_word = word;
      }
    }
    if (!first || try_claim(record, *first, first_word, now)) return first;
  }
}

Connections::Entry* Connections::claim_slow(std::uint64_t now, clock::time_point& until) {
  // The hints as they are now (their loops change them meanwhile).
  searched_.clear();
  std::size_t searched = 0;
  for (auto [count, record] : ranking_) {
    if (searched++ == MAX_ADDRESSES_SEARCHED) break;
    if (const std::size_t reading = record->reading.load()) searched_.emplace_back(reading, record);
  }
  std::stable_sort(searched_.begin(), searched_.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto [reading, record] : searched_)
    if (Entry* slow = claim(*record, READING, now, until)) return slow;
  return nullptr;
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
  // The claim made last is being answered: its answer is told as a change.
  auto answering = [&] {
    if (claim_in_flight_ && state_of(claim_in_flight_->word.load()) == CLAIMED && now < claim_answer_by_) return true;
    claim_in_flight_ = nullptr;
    return false;
  };
  auto claimed = [&](Entry& chosen, bool at_share) {
    chosen.claimed_at_share = at_share;
    claim_in_flight_ = &chosen;
    claim_answer_by_ = now + CLAIM_ANSWER_WAIT;
    return Step{Step::Kind::claim, chosen.session, claim_answer_by_};
  };
  try {
    if (limits_.per_address != 0) {
      const auto found = by_address_.find(client);
      if (found != by_address_.end() && found->second.served() >= limits_.per_address) {
        if (answering()) return {Step::Kind::wait, {}, claim_answer_by_};
        if (Entry* own = claim_own(found->second, at)) return claimed(*own, true);
        entry->refused = true;
        step.kind = Step::Kind::refused;
      }
    }
    if (limits_.total != 0 && total_ >= limits_.total) {
      if (answering()) return {Step::Kind::wait, {}, claim_answer_by_};
      step = {Step::Kind::wait, {}, clock::time_point::max()};
      if (Entry* slow = claim_slow(at, step.until)) return claimed(*slow, false);
      // Lingering, then idle between requests: the longest waiting of any
      // address searched, as nginx reuses its connections (by address, a
      // busy keep-alive pool would lose its connections between two polls
      // to another address's long idle ones).
      if (Entry* closed = claim_longest_waiting(IDLE, at, step.until)) return claimed(*closed, false);
      // Then one waiting for its first request, of the heaviest address
      // that has one: a flood's before another address's.
      std::size_t searched = 0;
      for (auto [count, record] : ranking_) {
        if (searched++ == MAX_ADDRESSES_SEARCHED) break;
        if (record->closable.load() == 0) continue;
        if (Entry* closed = claim(*record, IDLE_FIRST, at, step.until)) return claimed(*closed, false);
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
