#include "tarn_agents/utils/langgraph/tool_output_index.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace tarn_agents {

const std::string& ToolOutputIndex::Entry::thread_id() const noexcept { return thread->id; }

std::uint64_t ToolOutputIndex::Entry::thread_rank() const noexcept { return thread->rank; }

const ToolOutput* ToolOutputIndex::find(std::string_view thread_id, std::string_view call_id) const {
  const auto thread = threads_.find(thread_id);
  if (thread == threads_.end()) return nullptr;
  const auto entry = thread->second->by_call_id.find(call_id);
  return entry == thread->second->by_call_id.end() ? nullptr : &entry->second->record;
}

void ToolOutputIndex::insert(std::string_view thread_id, ToolOutput record) {
  auto thread_it = threads_.find(thread_id);
  const bool created = thread_it == threads_.end();
  if (created) {
    thread_it = threads_.emplace(std::string(thread_id), nullptr).first;
    try {
      thread_it->second = std::make_unique<Thread>();
      thread_it->second->rank = next_thread_rank_++;
    } catch (...) {
      threads_.erase(thread_it);
      throw;
    }
  }
  Thread& thread = *thread_it->second;
  auto entry = std::make_unique<Entry>(Entry{std::move(record), &thread, thread.next_stored_order, {}});
  Entry& placed = *entry;
  try {
    const bool added = thread.by_call_id.try_emplace(placed.record.call_id, std::move(entry)).second;
    if (!added) throw std::logic_error("tool output index: call id already held");
  } catch (...) {
    if (created) threads_.erase(thread_it);
    throw;
  }
  ++thread.next_stored_order;
  if (created) {
    thread.id = thread_it->first;
    thread_order_.push_back(thread);
  }
  auto position = by_age_.end();
  while (position != by_age_.begin()) {
    const auto before = std::prev(position);
    // Equal timestamps: the record goes after those of its own thread (stored
    // earlier) and of older threads, before those of newer threads.
    const auto& earlier = before->record.timestamp;
    const auto& stamp = placed.record.timestamp;
    const bool goes_before = stamp < earlier || (stamp == earlier && thread.rank < before->thread->rank);
    if (!goes_before) break;
    position = before;
  }
  by_age_.insert(position, placed);
  ++size_;
}

std::optional<std::int64_t> ToolOutputIndex::erase(std::string_view thread_id, std::string_view call_id) {
  const auto thread = threads_.find(thread_id);
  if (thread == threads_.end()) return std::nullopt;
  auto& by_call_id = thread->second->by_call_id;
  const auto entry = by_call_id.find(call_id);
  if (entry == by_call_id.end()) return std::nullopt;
  const std::int64_t size_bytes = entry->second->record.size_bytes;
  by_call_id.erase(entry);
  --size_;
  if (by_call_id.empty()) threads_.erase(thread);
  return size_bytes;
}

const ToolOutputIndex::Entry* ToolOutputIndex::oldest() const {
  return by_age_.empty() ? nullptr : &by_age_.front();
}

bool ToolOutputIndex::has_thread(std::string_view thread_id) const { return threads_.find(thread_id) != threads_.end(); }

std::vector<const ToolOutputIndex::Entry*> ToolOutputIndex::stored_in_order(const Thread& thread) {
  std::vector<const Entry*> entries;
  entries.reserve(thread.by_call_id.size());
  for (const auto& [call_id, entry] : thread.by_call_id) entries.push_back(entry.get());
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->stored_order < b->stored_order; });
  return entries;
}

std::vector<const ToolOutput*> ToolOutputIndex::thread_records(std::string_view thread_id) const {
  std::vector<const ToolOutput*> records;
  const auto thread = threads_.find(thread_id);
  if (thread == threads_.end()) return records;
  for (const Entry* entry : stored_in_order(*thread->second)) records.push_back(&entry->record);
  return records;
}

void ToolOutputIndex::for_each(const std::function<void(const std::string&, const ToolOutput&)>& visit) const {
  for (const Thread& thread : thread_order_) {
    for (const Entry* entry : stored_in_order(thread)) visit(thread.id, entry->record);
  }
}

void ToolOutputIndex::clear() {
  threads_.clear();
  size_ = 0;
}

}  // namespace tarn_agents
