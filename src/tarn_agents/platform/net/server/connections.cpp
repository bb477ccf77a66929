#include "tarn_agents/platform/net/server/detail/connections.hpp"

#include <algorithm>

namespace tarn_agents::net::detail {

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
  if (!entry_) return;
  std::lock_guard lock(owner_->mutex_);
  entry_->session = session;
}

void Connections::Slot::idle(bool first) noexcept { become_closable(first ? UNUSED : IDLE); }

void Connections::Slot::lingering() noexcept { become_closable(LINGERING); }

void Connections::Slot::become_closable(std::uint8_t state) noexcept {
  if (!entry_) return;
  std::lock_guard lock(owner_->mutex_);
  // Only from busy (the session's own doing): a claimed connection turns
  // closable no more.
  if (entry_->state != BUSY) return;
  owner_->move(*entry_, static_cast<State>(state), clock::now());
  owner_->changed();
}

void Connections::Slot::reading(clock::time_point slow_from) noexcept {
  if (!entry_) return;
  std::lock_guard lock(owner_->mutex_);
  switch (entry_->state) {
    case BUSY:
      owner_->move(*entry_, READING, slow_from);
      owner_->changed();
      return;
    case READING:
      // Not told: it is slow no sooner than the caller of admit was told.
      owner_->move(*entry_, READING, slow_from);
      return;
    case CLAIMED:
      if (slow_from <= clock::now()) return;  // still slow: its session closes it
      owner_->move(*entry_, READING, slow_from);  // caught up: kept, reading on
      owner_->changed();                          // the next may be claimed
      return;
    default:
      return;
  }
}

void Connections::Slot::read_on() noexcept {
  if (!entry_) return;
  std::lock_guard lock(owner_->mutex_);
  if (entry_->state != READING && entry_->state != CLAIMED) return;
  const bool claimed = entry_->state == CLAIMED;
  owner_->leave(*entry_);
  if (claimed) owner_->changed();  // kept, its request came whole: the next may be claimed
}

Connections::Wake Connections::Slot::wake(bool arrived) noexcept {
  if (!entry_) return Wake::close;  // closed
  std::lock_guard lock(owner_->mutex_);
  switch (entry_->state) {
    case IDLE:
    case UNUSED:
      owner_->leave(*entry_);
      ++entry_->requests;
      return Wake::on;
    case CLAIMED:
      if (!arrived) return Wake::close;
      owner_->leave(*entry_);
      owner_->changed();  // kept: the next may be claimed
      return Wake::kept;
    default:
      return Wake::on;
  }
}

bool Connections::Slot::claimed() const noexcept {
  if (!entry_) return false;
  std::lock_guard lock(owner_->mutex_);
  return entry_->state == CLAIMED;
}

bool Connections::Slot::refused() const noexcept { return entry_ && entry_->refused; }

bool Connections::Slot::refused_at_bound() const noexcept { return entry_ && entry_->refused_at_bound; }

void Connections::leave(Entry& entry) noexcept {
  switch (entry.state) {
    case BUSY:
      return;
    case UNUSED: {
      // Its address is placed by its oldest never-used connection: taken
      // out while that may change.
      Record& record = *entry.record;
      unused_.erase(unused_.iterator_to(record));
      record.unused.erase(record.unused.iterator_to(entry));
      if (!record.unused.empty()) unused_.insert(record);
      break;
    }
    case READING:
      reading_.erase(reading_.iterator_to(entry));
      break;
    case LINGERING:
      lingering_.erase(lingering_.iterator_to(entry));
      break;
    case IDLE:
      idle_.erase(idle_.iterator_to(entry));
      idle_by_use_.erase(idle_by_use_.iterator_to(entry));
      break;
    case CLAIMED:
      claimed_.erase(claimed_.iterator_to(entry));
      break;
  }
  entry.state = BUSY;
}

void Connections::move(Entry& entry, State state, clock::time_point since) noexcept {
  leave(entry);
  entry.state = state;
  entry.since = since;
  switch (state) {
    case BUSY:
      return;
    case UNUSED: {
      Record& record = *entry.record;
      if (!record.unused.empty()) unused_.erase(unused_.iterator_to(record));
      record.unused.insert(record.unused.end(), entry);
      unused_.insert(record);
      return;
    }
    case READING:
      reading_.insert(entry);
      return;
    case LINGERING:
      lingering_.insert(lingering_.end(), entry);
      return;
    case IDLE:
      idle_.insert(idle_.end(), entry);
      idle_by_use_.insert(entry);
      return;
    case CLAIMED:
      claimed_.insert(claimed_.end(), entry);
      return;
  }
}

void Connections::count_out(Entry& entry) noexcept {
  Record& record = *entry.record;
  if (entry.state == CLAIMED) ++(entry.claimed_at_share ? closed_.at_share : closed_.at_bound);
  leave(entry);
  if (entry.refused) --record.refused;
  Entry* last = record.entries.back();
  record.entries[entry.index] = last;
  last->index = entry.index;
  record.entries.pop_back();
  entry.record = nullptr;
  --total_;
  changed();  // a place given back
  if (record.entries.empty()) {
    const Address address = *record.address;  // the key of the element erased
    by_address_.erase(address);
  }
}

void Connections::count_in(const Address& client, std::unique_ptr<Entry> entry, Slot& slot) {
  auto [found, made] = by_address_.try_emplace(client);
  Record& record = found->second;
  try {
    record.entries.push_back(entry.get());
  } catch (...) {
    if (made) by_address_.erase(found);
    throw;
  }
  if (made) record.address = &found->first;
  if (entry->refused) ++record.refused;
  entry->record = &record;
  entry->index = record.entries.size() - 1;
  ++total_;
  slot = Slot();
  slot.owner_ = this;
  slot.entry_ = std::move(entry);
}

Connections::Entry* Connections::oldest_unused_besides(const Record* client) noexcept {
  auto first = unused_.begin();
  if (first != unused_.end() && &*first == client) ++first;
  return first == unused_.end() ? nullptr : &*first->unused.begin();
}

Connections::Entry* Connections::first_to_close(Record* client, clock::time_point now,
                                                clock::time_point& until) noexcept {
  // Ready at `from`: now, or `until` lowered to it.
  auto ready = [&](clock::time_point from) {
    if (from <= now) return true;
    until = std::min(until, from);
    return false;
  };
  if (!reading_.empty() && ready(reading_.begin()->since)) return &*reading_.begin();
  if (!lingering_.empty() && ready(lingering_.begin()->since + SETTLED)) return &*lingering_.begin();
  // Of every address: a connection held STALE without a request is an
  // attacker's or an abandoned one. Of the newcomer's own address too (it
  // may be shared: a proxy, a NAT, a host's own clients), a never-used one
  // once held BURST: before that, its request may be its own client's,
  // written late.
  auto longest_held = [](Entry* a, Entry* b) { return !a ? b : !b ? a : b->since < a->since ? b : a; };
  Entry* other_unused = oldest_unused_besides(client);
  Entry* stale = longest_held(idle_.empty() ? nullptr : &*idle_.begin(), other_unused);
  Entry* own = client && !client->unused.empty() ? &*client->unused.begin() : nullptr;
  const bool stale_ready = stale && ready(stale->since + STALE);
  const bool own_ready = own && ready(own->since + BURST);
  if (stale_ready || own_ready) return longest_held(stale_ready ? stale : nullptr, own_ready ? own : nullptr);
  // Held ones only while the newcomer's own client holds never-used ones:
  // it waits for them to be used or held BURST (see admit).
  if (own) return nullptr;
  // One never used once it has had FRESH to send its request: a younger
  // one's request may be on its way (a client writes it as it connects).
  // It is waited for rather than a client's idle connection closed: within
  // FRESH it is busy, or may be closed.
  if (other_unused) return ready(other_unused->since + FRESH) ? other_unused : nullptr;
  if (!idle_by_use_.empty()) return &*idle_by_use_.begin();
  return nullptr;
}

Connections::Entry* Connections::first_own_to_close(Record& record, clock::time_point now) noexcept {
  Entry* first = nullptr;
  for (Entry* entry : record.entries) {
    const bool closable = entry->state == LINGERING || entry->state == IDLE || entry->state == UNUSED;
    if (entry->refused || !closable || entry->since + SETTLED > now) continue;
    // Lingering first (its answer is out), then the longest waiting.
    if (!first || std::pair(entry->state != LINGERING, entry->since) < std::pair(first->state != LINGERING, first->since))
      first = entry;
  }
  return first;
}

std::size_t Connections::claims_answered(clock::time_point now, clock::time_point& until) const noexcept {
  // By when they were claimed: those waited for no longer come first.
  std::size_t answered = claimed_.size();
  for (const Entry& claim : claimed_) {
    if (claim.since + CLAIM_ANSWER_WAIT > now) {
      until = std::min(until, claim.since + CLAIM_ANSWER_WAIT);
      break;
    }
    --answered;
  }
  return answered;
}

Connections::Step Connections::admit(const Address& client, Slot& slot, clock::time_point now,
                                     std::size_t newcomers) {
  auto entry = std::make_unique<Entry>();
  std::lock_guard lock(mutex_);
  watching_ = true;  // a change from now on is told
  Step step;
  const auto found = by_address_.find(client);
  Record* record = found == by_address_.end() ? nullptr : &found->second;
  auto claim = [&](Entry& chosen, bool at_share) {
    chosen.claimed_at_share = at_share;
    const auto session = chosen.session;
    move(chosen, CLAIMED, now);
    return Step{Step::Kind::claim, session, now + CLAIM_ANSWER_WAIT};
  };
  if (limits_.per_address != 0 && record && record->served() >= limits_.per_address) {
    step = {Step::Kind::wait, {}, now + RECHECK};
    if (claims_answered(now, step.until) >= newcomers) return step;
    if (Entry* own = first_own_to_close(*record, now)) return claim(*own, true);
    entry->refused = true;
    step = {Step::Kind::refused};
  }
  if (limits_.total != 0 && total_ >= limits_.total) {
    auto until = now + RECHECK;
    // Each newcomer waiting has at most one claim being answered.
    if (claims_answered(now, until) >= newcomers) return {Step::Kind::wait, {}, until};
    if (Entry* chosen = first_to_close(record, now, until)) {
      crowded_.store(false, std::memory_order_relaxed);
      return claim(*chosen, false);
    }
    if (!record || record->unused.empty()) {
      // Crowded while none may be closed: then no answer keeps its
      // connection. While another may be, or a fresh one soon, a client
      // keeps its own.
      crowded_.store(until > now + FRESH, std::memory_order_relaxed);
      return {Step::Kind::wait, {}, until};
    }
    // Only its own address's never-used ones: their requests may come yet
    // (a burst's, written late), and once held BURST they are closed as
    // any other (above). It waits for them, but once MOST_WAITING wait
    // (the rest queued behind them) only while they are younger than
    // STALE, then it is answered 503: a flood from one address reopening
    // what is closed would hold every wait, and keep other addresses'
    // newcomers in the listen queue, to replace its own connections.
    const auto patience = newcomers < MOST_WAITING ? BURST : STALE;
    const auto stale = record->unused.begin()->since + patience;
    if (now < stale) return {Step::Kind::wait, {}, std::min(until, stale)};
    entry->refused = entry->refused_at_bound = true;
    ++closed_.own_unused;
    step = {Step::Kind::refused};
  }
  count_in(client, std::move(entry), slot);
  if (newcomers <= 1) {  // else the others still wait for a change
    crowded_.store(false, std::memory_order_relaxed);
    watching_ = false;
  }
  return step;
}

void Connections::stop_watching() noexcept {
  std::lock_guard lock(mutex_);
  watching_ = false;
  crowded_.store(false, std::memory_order_relaxed);
}

void Connections::changed() noexcept {
  if (!watching_) return;
  watching_ = false;
  try {
    if (on_change_) on_change_();
  } catch (...) {
    // Out of memory: the caller looks again at the step's time all the same.
  }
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

}  // namespace tarn_agents::net::detail
