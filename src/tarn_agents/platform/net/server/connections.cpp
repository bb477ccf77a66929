#include "tarn_agents/platform/net/server/detail/connections.hpp"

#include <algorithm>
#include <cmath>

namespace tarn_agents::net::detail {

// Every lane's lock, taken in order and given back in reverse: the accept
// loop's look at every lane's oldest at the bound.
class Connections::AllLanes {
 public:
  explicit AllLanes(const std::vector<std::unique_ptr<Lane>>& lanes) : lanes_(lanes) {
    for (const auto& lane : lanes_) lane->mutex.lock();
  }
  ~AllLanes() {
    for (auto lane = lanes_.rbegin(); lane != lanes_.rend(); ++lane) (*lane)->mutex.unlock();
  }
  AllLanes(const AllLanes&) = delete;
  AllLanes& operator=(const AllLanes&) = delete;

 private:
  const std::vector<std::unique_ptr<Lane>>& lanes_;
};

Connections::Connections() { lanes_.push_back(std::make_unique<Lane>()); }

Connections::~Connections() = default;

void Connections::configure(ConnectionLimits limits, std::function<void()> on_change, std::size_t lanes) {
  limits_ = limits;
  on_change_ = std::move(on_change);
  lanes_.clear();
  for (std::size_t i = 0; i < std::max<std::size_t>(lanes, 1); ++i) lanes_.push_back(std::make_unique<Lane>());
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
    std::lock_guard lock(entry_->lane->mutex);
    if (entry_->counted) owner_->count_out(*entry_);
  }
  entry_.reset();
  owner_ = nullptr;
}

void Connections::Slot::attach(const std::shared_ptr<Session>& session) {
  if (!entry_) return;
  std::lock_guard lock(entry_->lane->mutex);
  entry_->session = session;
}

void Connections::Slot::idle(bool first) noexcept { become_closable(first ? UNUSED : IDLE); }

void Connections::Slot::lingering() noexcept { become_closable(LINGERING); }

void Connections::Slot::become_closable(std::uint8_t state) noexcept {
  if (!entry_) return;
  std::lock_guard lock(entry_->lane->mutex);
  // Only from busy (the session's own doing): a claimed connection turns
  // closable no more.
  if (entry_->state.load(std::memory_order_relaxed) != BUSY) return;
  move(*entry_, static_cast<State>(state), clock::now());
  entry_->unused_since = state == UNUSED ? entry_->since : clock::time_point{};
  // Behind an older one of its kind it changes nothing a waiting newcomer
  // saw (that one's time is already its wake-up): told only as the first,
  // else every request at the bound would wake every waiting newcomer to
  // take every lane's lock.
  if (first_of_its_kind(*entry_)) owner_->changed();
}

void Connections::Slot::reading(clock::time_point slow_from) noexcept {
  if (!entry_) return;
  std::lock_guard lock(entry_->lane->mutex);
  switch (entry_->state.load(std::memory_order_relaxed)) {
    case BUSY:
      move(*entry_, READING, slow_from);
      if (first_of_its_kind(*entry_)) owner_->changed();
      return;
    case READING:
      // Not told: it is slow no sooner than the caller of admit was told.
      move(*entry_, READING, slow_from);
      return;
    case CLAIMED:
      if (slow_from <= clock::now()) return;  // still slow: its session closes it
      move(*entry_, READING, slow_from);  // caught up: kept, reading on
      owner_->changed();                  // the next may be claimed
      return;
    default:
      return;
  }
}

void Connections::Slot::read_on() noexcept {
  if (!entry_) return;
  // Busy already (every request whose head came whole): only this thread
  // moves a connection out of busy, so nothing is to change.
  if (entry_->state.load(std::memory_order_relaxed) == BUSY) return;
  std::lock_guard lock(entry_->lane->mutex);
  const State state = entry_->state.load(std::memory_order_relaxed);
  if (state != READING && state != CLAIMED) return;
  leave(*entry_);
  if (state == CLAIMED) owner_->changed();  // kept, its request came whole: the next may be claimed
}

Connections::Wake Connections::Slot::wake(bool arrived) noexcept {
  if (!entry_) return Wake::close;  // closed
  std::lock_guard lock(entry_->lane->mutex);
  const State state = entry_->state.load(std::memory_order_relaxed);
  // Its first byte: how long its client took to write is learned; or its
  // end with nothing written.
  if (entry_->unused_since != clock::time_point{} && (state == UNUSED || state == CLAIMED)) {
    const auto now = clock::now();
    if (arrived) {
      entry_->lane->first_byte_after(now - entry_->unused_since, now);
      entry_->lane->written.add(now);
    } else {
      entry_->lane->shed_at = now;
    }
  }
  switch (state) {
    case IDLE:
    case UNUSED:
      leave(*entry_);
      return Wake::on;
    case CLAIMED:
      if (!arrived) return Wake::close;
      leave(*entry_);
      owner_->changed();  // kept: the next may be claimed
      return Wake::kept;
    default:
      return Wake::on;
  }
}

bool Connections::Slot::claimed() const noexcept {
  return entry_ && entry_->state.load(std::memory_order_acquire) == CLAIMED;
}

bool Connections::Slot::refused() const noexcept { return entry_ && entry_->refused; }

bool Connections::Slot::refused_at_bound() const noexcept { return entry_ && entry_->refused_at_bound; }

bool Connections::first_of_its_kind(const Entry& entry) noexcept {
  const Lane& lane = *entry.lane;
  switch (entry.state.load(std::memory_order_relaxed)) {
    case READING:
      return &*lane.reading.begin() == &entry;
    case LINGERING:
      return &lane.lingering.front() == &entry;
    case IDLE:
      return &lane.idle.front() == &entry;
    case UNUSED:
      return &lane.unused.front() == &entry;
    default:
      return true;
  }
}

void Connections::leave(Entry& entry) noexcept {
  Lane& lane = *entry.lane;
  switch (entry.state.load(std::memory_order_relaxed)) {
    case BUSY:
      return;
    case READING:
      lane.reading.erase(lane.reading.iterator_to(entry));
      break;
    case LINGERING:
      lane.lingering.erase(List::s_iterator_to(entry));
      break;
    case IDLE:
      lane.idle.erase(List::s_iterator_to(entry));
      break;
    case UNUSED:
      lane.unused.erase(List::s_iterator_to(entry));
      lane.looked = false;
      break;
    case CLAIMED:
      lane.claimed.erase(List::s_iterator_to(entry));
      break;
  }
  entry.state.store(BUSY, std::memory_order_release);
}

void Connections::move(Entry& entry, State state, clock::time_point since) noexcept {
  leave(entry);
  entry.since = since;
  Lane& lane = *entry.lane;
  // To the back of its list: each list stays in order of `since` (now, as
  // a connection changes state), but the slow ones', whose time is ahead.
  switch (state) {
    case BUSY:
      break;
    case READING:
      lane.reading.insert(entry);
      break;
    case LINGERING:
      lane.lingering.push_back(entry);
      break;
    case IDLE:
      lane.idle.push_back(entry);
      break;
    case UNUSED:
      lane.unused.push_back(entry);
      lane.looked = false;
      break;
    case CLAIMED:
      lane.claimed.push_back(entry);
      break;
  }
  entry.state.store(state, std::memory_order_release);
}

void Connections::count_out(Entry& entry) noexcept {
  if (entry.state.load(std::memory_order_relaxed) == CLAIMED) {
    std::lock_guard lock(closed_mutex_);
    ++(entry.claimed_at_share ? closed_.at_share : closed_.at_bound);
  }
  leave(entry);
  entry.counted = false;
  if (Record* record = entry.record) {
    std::lock_guard lock(shares_mutex_);
    if (entry.refused) --record->refused;
    Entry* last = record->entries.back();
    record->entries[entry.index] = last;
    last->index = entry.index;
    record->entries.pop_back();
    entry.record = nullptr;
    if (record->entries.empty()) by_address_.erase(entry.address);
  }
  total_.fetch_sub(1, std::memory_order_relaxed);
  changed();  // a place given back
}

void Connections::count_in(const Address& client, std::unique_ptr<Entry> entry, Slot& slot) {
  entry->address = client;
  if (limits_.per_address != 0) {
    // The accept loop holds the shares' lock already.
    auto [found, made] = by_address_.try_emplace(client);
    Record& record = found->second;
    try {
      record.entries.push_back(entry.get());
    } catch (...) {
      if (made) by_address_.erase(found);
      throw;
    }
    if (entry->refused) ++record.refused;
    entry->record = &record;
    entry->index = record.entries.size() - 1;
  }
  entry->counted = true;
  total_.fetch_add(1, std::memory_order_relaxed);
  slot = Slot();
  slot.owner_ = this;
  slot.entry_ = std::move(entry);
}

Connections::Entry* Connections::first_to_close(const Address& client, clock::time_point now,
                                                clock::time_point& until, const Entry*& own_held) noexcept {
  // Ready at `from`: now, or `until` lowered to it.
  auto ready = [&](clock::time_point from) {
    if (from <= now) return true;
    until = std::min(until, from);
    return false;
  };
  auto older = [](Entry* a, Entry* b) { return !a ? b : !b ? a : b->since < a->since ? b : a; };
  Entry* slow = nullptr;
  Entry* lingering = nullptr;
  Entry* idle = nullptr;
  Entry* unused_oldest = nullptr;
  own_held = nullptr;
  // Each lane's oldest of each kind: its lists are in time order.
  for (const auto& lane : lanes_) {
    if (!lane->reading.empty()) slow = older(slow, &*lane->reading.begin());
    if (!lane->lingering.empty()) lingering = older(lingering, &lane->lingering.front());
    if (!lane->idle.empty()) idle = older(idle, &lane->idle.front());
    if (lane->unused.empty()) continue;
    Entry& front = lane->unused.front();
    if (front.address != client || front.since + BURST <= now) {
      unused_oldest = older(unused_oldest, &front);
      continue;
    }
    // The newcomer's own burst's, maybe, its requests written late: passed
    // over, with its younger own ones behind it, but not the other
    // addresses' behind them in the lane.
    if (!own_held || front.since < own_held->since) own_held = &front;
    if (Entry* other = lane->first_not_of(client)) unused_oldest = older(unused_oldest, other);
  }
  // Passing over its own, it closes no idle connection younger than them
  // in their stead: oldest first holds, and a flood that closes its own
  // never-used connections itself before BURST (so that they stay young)
  // closed every other client's keep-alive connection for its newcomers.
  if (own_held && idle && own_held->since < idle->since) idle = nullptr;
  if (slow && ready(slow->since)) return slow;
  if (lingering && ready(lingering->since + SETTLED)) return lingering;
  // The older of the two once it may be closed, else the other: a
  // never-used one after the patience learned from first bytes, an idle
  // one after PROMPT. An idle one's last activity is its answer, not a
  // first byte late, and a request that races its close is sent again
  // (RFC 9112 9.3.1); a flood that writes its first requests late (a loaded
  // client's) would otherwise raise the wait for its own idle connections.
  const bool idle_ready = idle && ready(idle->since + PROMPT);
  const bool unused_ready = unused_oldest && ready(unused_oldest->since + patience(now));
  if (idle_ready && unused_ready) return older(idle, unused_oldest);
  if (idle_ready) return idle;
  if (unused_ready) return unused_oldest;
  return nullptr;
}

Connections::Entry* Connections::Lane::first_not_of(const Address& client) noexcept {
  if (!looked || looked_past != client) {
    looked_at = nullptr;
    for (Entry& unused : this->unused) {
      if (unused.address != client) {
        looked_at = &unused;
        break;
      }
    }
    looked = true;
    looked_past = client;
  }
  return looked_at;
}

Connections::clock::duration Connections::Lane::recent_wait(clock::time_point now) const noexcept {
  const double halvings = std::chrono::duration<double>(now - waited_at) / PATIENCE_HALF_LIFE;
  if (halvings <= 0) return waited;
  return std::chrono::duration_cast<clock::duration>(waited * std::exp2(-halvings));
}

double Connections::RecentCount::by(clock::time_point now) const noexcept {
  return count * std::exp2(-std::chrono::duration<double>(now - at) / PATIENCE_HALF_LIFE);
}

void Connections::RecentCount::add(clock::time_point now) noexcept {
  count = by(now) + 1;
  at = now;
}

void Connections::Lane::first_byte_after(clock::duration wait, clock::time_point now) noexcept {
  if (wait < recent_wait(now)) return;
  waited = std::min<clock::duration>(wait, LONGEST_PATIENCE);
  waited_at = now;
}

Connections::clock::duration Connections::learned_patience(clock::time_point now) const noexcept {
  clock::duration longest{};
  for (const auto& lane : lanes_) longest = std::max(longest, lane->recent_wait(now));
  return std::clamp<clock::duration>(longest + longest / 4, PROMPT, LONGEST_PATIENCE);
}

Connections::clock::duration Connections::patience(clock::time_point now) const noexcept {
  std::size_t waiting = 0;
  double written = 0;
  for (const auto& lane : lanes_) {
    waiting += lane->unused.size();
    written += lane->written.by(now);
  }
  // Never-used connections are waited for only while no more of them wait
  // than clients wrote on lately: beyond, most are a flood's, and a few
  // clients writing late on purpose would hold every newcomer for their
  // delay.
  if (static_cast<double>(waiting) > std::ceil(written)) return PROMPT;
  return learned_patience(now);
}

bool Connections::shed_lately(clock::time_point now) const noexcept {
  for (const auto& lane : lanes_)
    if (lane->shed_at != clock::time_point{} && now - lane->shed_at < PATIENCE_HALF_LIFE) return true;
  return false;
}

Connections::Entry* Connections::first_own_to_close(Record& record, clock::time_point now) noexcept {
  Entry* first = nullptr;
  for (Entry* entry : record.entries) {
    const State state = entry->state.load(std::memory_order_relaxed);
    const bool closable = state == LINGERING || state == IDLE || state == UNUSED;
    if (entry->refused || !closable || entry->since + SETTLED > now) continue;
    // Lingering first (its answer is out), then the longest waiting.
    if (!first || std::pair(state != LINGERING, entry->since) <
                      std::pair(first->state.load(std::memory_order_relaxed) != LINGERING, first->since))
      first = entry;
  }
  return first;
}

std::size_t Connections::claims_answered(clock::time_point now, clock::time_point& until) const noexcept {
  // Those waited for no longer do not count.
  std::size_t answered = 0;
  for (const auto& lane : lanes_) {
    for (const Entry& claim : lane->claimed) {
      if (claim.since + CLAIM_ANSWER_WAIT <= now) continue;
      until = std::min(until, claim.since + CLAIM_ANSWER_WAIT);
      ++answered;
    }
  }
  return answered;
}

Connections::Step Connections::admit(const Address& client, Slot& slot, clock::time_point now,
                                     std::size_t newcomers, std::size_t lane) {
  auto entry = std::make_unique<Entry>();
  entry->lane = lanes_[lane % lanes_.size()].get();
  const bool share = limits_.per_address != 0;
  auto at_bound = [&] { return limits_.total != 0 && total_.load(std::memory_order_relaxed) >= limits_.total; };
  std::optional<AllLanes> every_lane;
  if (share || at_bound()) {
    watching_.store(true);  // a change from now on is told
    every_lane.emplace(lanes_);
  }
  std::unique_lock shares(shares_mutex_, std::defer_lock);
  if (share) shares.lock();
  Step step;
  auto claim = [&](Entry& chosen, bool at_share) {
    chosen.claimed_at_share = at_share;
    const State state = chosen.state.load(std::memory_order_relaxed);
    if (state == IDLE || state == UNUSED || state == LINGERING) chosen.lane->shed_at = now;
    const auto session = chosen.session;
    move(chosen, CLAIMED, now);
    return Step{Step::Kind::claim, session, now + CLAIM_ANSWER_WAIT};
  };
  if (share) {
    const auto found = by_address_.find(client);
    if (found != by_address_.end() && found->second.served() >= limits_.per_address) {
      step = {Step::Kind::wait, {}, now + RECHECK};
      if (claims_answered(now, step.until) >= newcomers) return step;
      if (Entry* own = first_own_to_close(found->second, now)) return claim(*own, true);
      entry->refused = true;
      step = {Step::Kind::refused};
    }
  }
  // Under every lane's lock no place is given back: the count holds.
  if (at_bound()) {
    auto until = now + RECHECK;
    // Each newcomer waiting has at most one claim being answered.
    if (claims_answered(now, until) >= newcomers) return {Step::Kind::wait, {}, until};
    const Entry* own_held = nullptr;
    auto closable_at = clock::time_point::max();
    if (Entry* chosen = first_to_close(client, now, closable_at, own_held)) {
      crowded_.store(false, std::memory_order_relaxed);
      return claim(*chosen, false);
    }
    until = std::min(until, closable_at);
    if (!own_held) {
      // Crowded while none waits to be closed, not even later (every
      // connection busy): then no answer keeps its connection, and a pool
      // that reuses its own at once gives its places back. One that may be
      // closed later is waited for, with answers keeping their
      // connections: closing them would leave only never-used connections
      // younger than the patience to close (a flood's that writes late
      // raises it), and new clients behind it.
      crowded_.store(closable_at == clock::time_point::max(), std::memory_order_relaxed);
      return {Step::Kind::wait, {}, until};
    }
    // Only its own address's never-used ones: their requests may come yet
    // (a burst's, written late), and once held BURST they are closed as
    // any other (above). Other clients keep their connections meanwhile.
    // It waits for them, but once MOST_WAITING wait (the rest queued
    // behind them) while clients are being shed (see Lane::shed_at), only
    // as long as any never-used one is left (the patience learned from
    // first bytes: their requests would have come by now), then it is
    // answered 503: a flood from one address reopening what is closed
    // would hold every wait, and keep other addresses' newcomers in the
    // listen queue, to replace its own connections (a fixed second was
    // dodged by a flood closing its own at 0.8 s). A burst alone sheds no
    // one, and its requests, however late, are waited for: before any of
    // them came, the patience is a prompt client's.
    crowded_.store(false, std::memory_order_relaxed);
    const bool flood = newcomers >= MOST_WAITING && shed_lately(now);
    const auto stale = own_held->since + (flood ? learned_patience(now) : clock::duration(BURST));
    if (now < stale) return {Step::Kind::wait, {}, std::min(until, stale)};
    entry->lane->shed_at = now;
    entry->refused = entry->refused_at_bound = true;
    {
      std::lock_guard lock(closed_mutex_);
      ++closed_.own_unused;
    }
    step = {Step::Kind::refused};
  }
  count_in(client, std::move(entry), slot);
  if (newcomers <= 1) {  // else the others still wait for a change
    crowded_.store(false, std::memory_order_relaxed);
    watching_.store(false);
  }
  return step;
}

void Connections::stop_watching() noexcept {
  watching_.store(false);
  crowded_.store(false, std::memory_order_relaxed);
}

void Connections::changed() noexcept {
  // Read first: below the bound no one watches, and every request's state
  // change passes here.
  if (!watching_.load(std::memory_order_relaxed) || !watching_.exchange(false)) return;
  try {
    if (on_change_) on_change_();
  } catch (...) {
    // Out of memory: the caller looks again at the step's time all the same.
  }
}

Connections::ClosedToMakeRoom Connections::take_closed_to_make_room() noexcept {
  std::lock_guard lock(closed_mutex_);
  return std::exchange(closed_, {});
}

std::size_t Connections::of(const Address& client) const {
  std::lock_guard lock(shares_mutex_);
  const auto found = by_address_.find(client);
  return found == by_address_.end() ? 0 : found->second.entries.size();
}

}  // namespace tarn_agents::net::detail
