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

void Connections::Slot::idle() noexcept { set_closable(IDLE); }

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
  for (std::uint64_t word = entry_->word.load();;) {
    switch (state_of(word)) {
      case IDLE:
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

Connections::Entry* Connections::claim_longest_idle(Record& record, bool served_only, std::uint64_t now,
                                                    clock::time_point& until) {
  const auto settled = static_cast<std::uint64_t>(std::chrono::microseconds(SETTLED).count());
  // A connection may turn busy between the look and the claim: the claim
  // then fails, and the next longest idle is looked for.
  for (;;) {
    Entry* longest = nullptr;
    std::uint64_t longest_word = 0;
    for (Entry* entry : record.entries) {
      if (served_only && entry->refused) continue;
      const std::uint64_t word = entry->word.load();
      if (!closable(word)) continue;
      if (since_of(word) + settled > now) {
        const auto ready = clock::time_point(std::chrono::microseconds(since_of(word) + settled));
        until = std::min(until, std::chrono::time_point_cast<clock::duration>(ready));
        continue;
      }
      if (!longest || since_of(word) < since_of(longest_word)) {
        longest = entry;
        longest_word = word;
      }
    }
    if (!longest) return nullptr;
    if (longest->word.compare_exchange_strong(longest_word, word_of(CLAIMED, since_of(longest_word)))) {
      record.closable.fetch_sub(1);
      return longest;
    }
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
        clock::time_point ignored = clock::time_point::max();
        if (Entry* own = claim_longest_idle(found->second, true, at, ignored)) {
          own->claimed_at_share = true;
          return {Step::Kind::claim, own->session, now + CLAIM_ANSWER_WAIT};
        }
        entry->refused = true;
        step.kind = Step::Kind::refused;
      }
    }
    if (limits_.total != 0 && total_ >= limits_.total) {
      step = {Step::Kind::wait, {}, clock::time_point::max()};
      std::size_t searched = 0;
      for (auto [count, record] : ranking_) {
        if (searched++ == MAX_ADDRESSES_SEARCHED) break;
        if (record->closable.load() == 0) continue;
        if (Entry* closed = claim_longest_idle(*record, false, at, step.until)) {
          closed->claimed_at_share = false;
          return {Step::Kind::claim, closed->session, now + CLAIM_ANSWER_WAIT};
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
