#include "tarn_agents/utils/langgraph/detail/tool_output_index.hpp"

#include <bit>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "tarn_agents/platform/common/huge_pages.hpp"

namespace tarn_agents {

namespace {

// Entries in the first block (a power of two); block b holds FIRST_BLOCK << b.
constexpr std::uint64_t FIRST_BLOCK_BITS = 8;
constexpr std::uint32_t MAX_ENTRIES = common::SlotTable::NONE - 1;

// A stored record is moved into its entry's destroyed record, which must not
// fail half-way.
static_assert(std::is_nothrow_move_constructible_v<ToolOutput>);

struct BlockPlace {
  std::size_t block;
  std::uint64_t offset;
};

BlockPlace block_place(std::uint32_t number) noexcept {
  const std::uint64_t blocks_before = (std::uint64_t{number} >> FIRST_BLOCK_BITS) + 1;
  const auto block = static_cast<std::size_t>(std::bit_width(blocks_before) - 1);
  const std::uint64_t first_in_block = ((std::uint64_t{1} << block) - 1) << FIRST_BLOCK_BITS;
  return {block, number - first_in_block};
}

std::size_t block_size(std::size_t block) noexcept { return std::size_t{1} << (FIRST_BLOCK_BITS + block); }

}  // namespace

const std::string& ToolOutputIndex::Entry::thread_id() const noexcept { return thread->id; }

std::uint64_t ToolOutputIndex::Entry::thread_rank() const noexcept { return thread->rank; }

ToolOutputIndex::ToolOutputIndex() = default;

ToolOutputIndex::~ToolOutputIndex() { release_entries(); }

std::uint32_t ToolOutputIndex::hash_of(const Thread& thread, std::string_view call_id) noexcept {
  // A thread's rank names it for as long as it holds records, so the key
  // needs no second text hash.
  return common::SlotTable::reduce(std::hash<std::string_view>{}(call_id) ^ (thread.rank * 0x9E3779B97F4A7C15ULL));
}

ToolOutputIndex::Entry& ToolOutputIndex::entry(std::uint32_t number) noexcept {
  const BlockPlace place = block_place(number);
  return blocks_[place.block][place.offset];
}

const ToolOutputIndex::Entry& ToolOutputIndex::entry(std::uint32_t number) const noexcept {
  const BlockPlace place = block_place(number);
  return blocks_[place.block][place.offset];
}

std::uint32_t ToolOutputIndex::take_entry() {
  if (free_entries_ != NONE) {
    const std::uint32_t number = free_entries_;
    free_entries_ = entry(number).newer;
    return number;
  }
  if (entries_made_ == MAX_ENTRIES) throw std::length_error("tool output index: too many records");
  const BlockPlace place = block_place(entries_made_);
  if (place.block == blocks_.size()) {
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(common::HugePageAllocator<Entry>{}.allocate(block_size(place.block)));
  }
  std::construct_at(&blocks_[place.block][place.offset]);
  return entries_made_++;
}

void ToolOutputIndex::release_entries() noexcept {
  for (std::uint32_t number = 0; number < entries_made_; ++number) std::destroy_at(&entry(number));
  for (std::size_t block = 0; block < blocks_.size(); ++block) {
    common::HugePageAllocator<Entry>{}.deallocate(blocks_[block], block_size(block));
  }
  blocks_.clear();
  entries_made_ = 0;
  free_entries_ = NONE;
}

void ToolOutputIndex::free_entry(std::uint32_t number) noexcept {
  Entry& freed = entry(number);
  std::destroy_at(&freed.record);
  std::construct_at(&freed.record);
  freed.thread = nullptr;
  freed.older = freed.stored_before = freed.stored_after = NONE;
  freed.newer = free_entries_;
  free_entries_ = number;
}

const ToolOutputIndex::Thread* ToolOutputIndex::thread_of(std::string_view thread_id) const {
  const auto found = threads_.find(thread_id);
  return found == threads_.end() ? nullptr : found->second.get();
}

std::uint32_t ToolOutputIndex::find_number(const Thread& thread, std::string_view call_id, std::uint32_t hash) const {
  return slots_.find(hash, [&](std::uint32_t number) {
    const Entry& held = entry(number);
    return held.thread == &thread && held.record.call_id == call_id;
  });
}

const ToolOutput* ToolOutputIndex::find(std::string_view thread_id, std::string_view call_id) const {
  const Thread* thread = thread_of(thread_id);
  if (thread == nullptr) return nullptr;
  const std::uint32_t number = find_number(*thread, call_id, hash_of(*thread, call_id));
  return number == NONE ? nullptr : &entry(number).record;
}

void ToolOutputIndex::insert(std::string_view thread_id, ToolOutput record) {
  auto thread_it = threads_.find(thread_id);
  const bool created = thread_it == threads_.end();
  if (created) {
    thread_it = threads_.emplace(std::string(thread_id), nullptr).first;
    try {
      thread_it->second = std::make_unique<Thread>();
      thread_it->second->id = thread_it->first;
    } catch (...) {
      threads_.erase(thread_it);
      throw;
    }
    thread_it->second->rank = next_thread_rank_++;
  }
  Thread& thread = *thread_it->second;
  const std::uint32_t hash = hash_of(thread, record.call_id);
  std::uint32_t number = NONE;
  try {
    if (find_number(thread, record.call_id, hash) != NONE) {
      throw std::logic_error("tool output index: call id already held");
    }
    number = take_entry();
    Entry& placed = entry(number);
    // Constructed in place rather than assigned, so that the record keeps the
    // arguments' own memory resource.
    std::destroy_at(&placed.record);
    std::construct_at(&placed.record, std::move(record));
    placed.hash = hash;
    placed.thread = &thread;
    slots_.insert(hash, number);
  } catch (...) {
    if (number != NONE) free_entry(number);
    if (created) threads_.erase(thread_it);
    throw;
  }
  if (created) thread_order_.push_back(thread);

  Entry& placed = entry(number);
  placed.stored_order = thread.next_stored_order++;
  placed.stored_before = thread.last_stored;
  placed.stored_after = NONE;
  if (thread.last_stored != NONE) entry(thread.last_stored).stored_after = number;
  else thread.first_stored = number;
  thread.last_stored = number;
  ++thread.count;
  link_by_age(number);
}

void ToolOutputIndex::link_by_age(std::uint32_t number) {
  Entry& placed = entry(number);
  // Equal timestamps: the record goes after those of its own thread (stored
  // earlier) and of older threads, before those of newer threads.
  std::uint32_t before = newest_;
  while (before != NONE) {
    const Entry& earlier = entry(before);
    const auto& stamp = placed.record.timestamp;
    const bool goes_before = stamp < earlier.record.timestamp ||
                             (stamp == earlier.record.timestamp && placed.thread->rank < earlier.thread->rank);
    if (!goes_before) break;
    before = earlier.older;
  }
  const std::uint32_t after = before == NONE ? oldest_ : entry(before).newer;
  placed.older = before;
  placed.newer = after;
  if (before != NONE) entry(before).newer = number;
  else oldest_ = number;
  if (after != NONE) entry(after).older = number;
  else newest_ = number;
}

void ToolOutputIndex::unlink(std::uint32_t number) noexcept {
  Entry& gone = entry(number);
  if (gone.older != NONE) entry(gone.older).newer = gone.newer;
  else oldest_ = gone.newer;
  if (gone.newer != NONE) entry(gone.newer).older = gone.older;
  else newest_ = gone.older;

  Thread& thread = *gone.thread;
  if (gone.stored_before != NONE) entry(gone.stored_before).stored_after = gone.stored_after;
  else thread.first_stored = gone.stored_after;
  if (gone.stored_after != NONE) entry(gone.stored_after).stored_before = gone.stored_before;
  else thread.last_stored = gone.stored_before;
  --thread.count;
}

std::int64_t ToolOutputIndex::remove(std::uint32_t number) {
  Entry& gone = entry(number);
  const std::int64_t size_bytes = gone.record.size_bytes;
  const Thread* thread = gone.thread;
  slots_.erase(gone.hash, number);
  unlink(number);
  free_entry(number);
  if (thread->count == 0) threads_.erase(threads_.find(thread->id));
  return size_bytes;
}

std::optional<std::int64_t> ToolOutputIndex::erase(std::string_view thread_id, std::string_view call_id) {
  const Thread* thread = thread_of(thread_id);
  if (thread == nullptr) return std::nullopt;
  const std::uint32_t number = find_number(*thread, call_id, hash_of(*thread, call_id));
  if (number == NONE) return std::nullopt;
  return remove(number);
}

std::int64_t ToolOutputIndex::erase_oldest() {
  if (oldest_ == NONE) throw std::logic_error("tool output index: no record held");
  return remove(oldest_);
}

const ToolOutputIndex::Entry* ToolOutputIndex::oldest() const { return oldest_ == NONE ? nullptr : &entry(oldest_); }

void ToolOutputIndex::prefetch(std::string_view thread_id, std::string_view call_id) const {
  if (const Thread* thread = thread_of(thread_id)) slots_.prefetch(hash_of(*thread, call_id));
}

void ToolOutputIndex::prefetch_oldest() const noexcept {
  if (oldest_ == NONE) return;
  const Entry& held = entry(oldest_);
  slots_.prefetch(held.hash);
  // The arguments' own table, which removing the record frees.
  __builtin_prefetch(held.record.tool_args.begin());
}

bool ToolOutputIndex::has_thread(std::string_view thread_id) const { return thread_of(thread_id) != nullptr; }

std::vector<const ToolOutput*> ToolOutputIndex::thread_records(std::string_view thread_id) const {
  std::vector<const ToolOutput*> records;
  const Thread* thread = thread_of(thread_id);
  if (thread == nullptr) return records;
  records.reserve(thread->count);
  for (std::uint32_t n = thread->first_stored; n != NONE; n = entry(n).stored_after) {
    records.push_back(&entry(n).record);
  }
  return records;
}

void ToolOutputIndex::for_each(const std::function<void(const std::string&, const ToolOutput&)>& visit) const {
  for (const Thread& thread : thread_order_) {
    for (std::uint32_t n = thread.first_stored; n != NONE; n = entry(n).stored_after) visit(thread.id, entry(n).record);
  }
}

void ToolOutputIndex::clear() {
  thread_order_.clear();
  threads_.clear();
  slots_.clear();
  release_entries();
  oldest_ = newest_ = NONE;
}

}  // namespace tarn_agents
