#include "tarn_agents/platform/net/server/detail/connections.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace tarn_agents::net::detail {

namespace {

// A process without a descriptor limit is taken as one with this many (the
// kernel's default ceiling, fs.nr_open): the bounds stay finite.
constexpr std::size_t UNLIMITED_DESCRIPTORS = 1024 * 1024;

}  // namespace

std::size_t descriptor_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > UNLIMITED_DESCRIPTORS)
    return UNLIMITED_DESCRIPTORS;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// The server's connections take three quarters of the descriptor table, less
// 64: the rest stays for the application's own descriptors (files, logs,
// pipes of subprocesses) and its outbound calls (a model provider, a tool's
// service, an agent that calls another), which a request in flight makes,
// and for the server's own (listener, loops' polls and wake-ups). At 256
// descriptors that is 128 connections and 128 descriptors left; at 1024, 704
// and 320; at 65536, 49088 and 16448. One address may hold half of them: it
// cannot take the server from everyone else, and two addresses must both be
// full before the server closes idle and lingering connections to make room.
ConnectionLimits connection_limits_for(std::size_t descriptor_limit) noexcept {
  const std::size_t reserve = descriptor_limit / 4 + std::min<std::size_t>(64, descriptor_limit / 4);
  const std::size_t total = std::max<std::size_t>(1, descriptor_limit - reserve);
  return {.total = total, .per_address = std::max<std::size_t>(1, total / 2)};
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
  // Read by the accept loop only once the state has turned closable (after
  // this, on this thread), through the state's atomic.
  if (entry_) entry_->session = session;
}

void Connections::Slot::set_closable(std::uint8_t state) noexcept {
  // Only from busy (the session's own doing): an evicted connection never
  // turns closable again. The hint is raised first, so that it never falls
  // below the closable connections it counts.
  if (!entry_ || entry_->state.load() != BUSY) return;
  entry_->record->closable.fetch_add(1);
  entry_->state.store(state);
}

bool Connections::Slot::busy() noexcept {
  if (!entry_) return false;  // closed
  for (std::uint8_t state = entry_->state.load();;) {
    if (state == BUSY) return true;
    if (state == EVICTED) return false;
    if (entry_->state.compare_exchange_weak(state, BUSY)) {
      entry_->record->closable.fetch_sub(1);
      return true;
    }
  }
}

bool Connections::Slot::evicted() const noexcept { return entry_ && entry_->state.load() == EVICTED; }

void Connections::count_out(Entry& entry) noexcept {
  Record& record = *entry.record;
  const std::size_t before = record.entries.size();
  Entry* last = record.entries.back();
  record.entries[entry.index] = last;
  last->index = entry.index;
  record.entries.pop_back();
  entry.record = nullptr;
  --total_;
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

Connections::Entry* Connections::choose_to_close() {
  std::size_t searched = 0;
  for (auto [count, record] : ranking_) {
    if (searched++ == MAX_ADDRESSES_SEARCHED) break;
    if (record->closable.load() == 0) continue;
    auto& entries = record->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::size_t at = (record->cursor + i) % entries.size();
      Entry& entry = *entries[at];
      std::uint8_t state = entry.state.load();
      if ((state == IDLE || state == LINGERING) && entry.state.compare_exchange_strong(state, EVICTED)) {
        record->closable.fetch_sub(1);
        record->cursor = at;  // the entry last moved here is looked at next
        count_out(entry);     // may erase the record: nothing of it is used after
        return &entry;
      }
    }
  }
  return nullptr;
}

Connections::Verdict Connections::admit(const Address& client, Slot& slot, std::weak_ptr<Session>& evict) {
  auto entry = std::make_unique<Entry>();
  std::lock_guard lock(mutex_);
  if (limits_.per_address != 0) {
    const auto found = by_address_.find(client);
    if (found != by_address_.end() && found->second.entries.size() >= limits_.per_address)
      return Verdict::address_full;
  }
  bool room_made = false;
  if (limits_.total != 0 && total_ >= limits_.total) {
    Entry* closed = choose_to_close();
    if (!closed) return Verdict::server_full;
    evict = closed->session;
    room_made = true;
  }
  // Looked up again after the choice: the connection closed may have been
  // the last of its address's, its record gone with it.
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
  entry->record = &record;
  entry->index = before;
  ++total_;
  slot = Slot();
  slot.owner_ = this;
  slot.entry_ = std::move(entry);
  return room_made ? Verdict::room_made : Verdict::taken;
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
