#pragma once
// Keeps the outputs of tool calls per conversation thread so that later tool
// calls can name them by reference: one metadata record per output in memory,
// the data in a storage provider under "<thread_id>:<call_id>".
//
// Capacity is global: when `max_stored_outputs` outputs are held over all
// threads, a store first evicts the single oldest one, whichever thread it
// belongs to. Every `cleanup_interval`-th store sweeps outputs older than
// `max_age_minutes` from all threads, removing and reporting them thread by
// thread (threads in creation order, each thread's outputs in store order).
// Store, fetch and eviction cost O(1) in the number of held outputs; a sweep
// costs O(1) plus O(k log k) for the k outputs it removes.
//
// Every operation is synchronous and runs under the manager's lock, storage
// provider calls included, so one manager may serve several agents, threads
// and coroutines; it never suspends while holding the lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "tarn_agents/storage/providers/base.hpp"
#include "tarn_agents/utils/langgraph/store_output_params.hpp"
#include "tarn_agents/utils/langgraph/tool_output.hpp"
#include "tarn_agents/utils/langgraph/tool_output_config.hpp"

namespace tarn_agents {

class InMemoryStorageProvider;
class ToolOutputIndex;

// A snapshot of what a manager holds.
struct ToolOutputStorageStats {
  std::int64_t total_outputs = 0;
  std::int64_t total_size_bytes = 0;
  // All outputs count as external when the provider is not an in-memory one.
  std::int64_t external_storage_count = 0;
  std::int64_t memory_storage_count = 0;
  std::string storage_provider_type;

  // {"total_outputs", "total_size_bytes", "external_storage_count",
  //  "memory_storage_count", "storage_provider_type"}, in that order.
  boost::json::object to_json() const;
};

class ToolOutputManager {
 public:
  // Without a provider in `config` the manager creates its own in-memory one.
  // Without a clock it reads the system clock.
  explicit ToolOutputManager(ToolOutputConfig config = {}, ToolOutputClock clock = {});
  ~ToolOutputManager();
  ToolOutputManager(const ToolOutputManager&) = delete;
  ToolOutputManager& operator=(const ToolOutputManager&) = delete;

  const ToolOutputConfig& config() const noexcept { return config_; }
  const std::shared_ptr<BaseStorageProvider>& storage_provider() const noexcept { return storage_provider_; }

  // "<thread_id>:<call_id>", the key of an output's data in the provider.
  static std::string get_storage_key(std::string_view thread_id, std::string_view call_id);
  // Whether the provider is anything but an in-memory provider.
  bool is_external_storage() const;

  // Stores `params.data` for its thread under its call id, replacing an output
  // stored there before; evicts the oldest output first when full. A failure
  // of the provider is logged and raised again; nothing is then recorded.
  void store_output(StoreOutputParams params);

  // A copy of the output's record carrying its data, or none when nothing is
  // held under that call id in that thread or its data cannot be read. Data
  // that the provider no longer holds drop the record. Raises nothing.
  std::optional<ToolOutput> get_output(std::string_view call_id, std::string_view thread_id);

  // With a non-empty thread id, whether that thread holds an output;
  // otherwise whether any thread does.
  bool has_outputs(std::optional<std::string_view> thread_id = std::nullopt);

  // JSON text (indented by two) listing the thread's newest outputs, newest
  // first, at most `max_entries` (a negative count drops that many from the
  // end): each with "reference", "tool" and, where known, "description",
  // "agent" and "data_preview". "[]" when the thread holds none.
  std::string generate_summary(std::string_view thread_id, int max_entries = 10);

  // Removes every output and its data (the in-memory provider is emptied
  // whole; a provider that refuses to clear is emptied key by key). Provider
  // failures are logged, never raised.
  void clear_all();

  ToolOutputStorageStats get_storage_stats();

  // Completed stores since construction; paces the expiry sweep.
  std::int64_t call_count();

 private:
  // Housekeeping; the caller holds the lock. Removing one output takes its
  // record out of the table first, then its data out of the provider (a
  // failure there is logged only).
  void cleanup_single_output(const std::string& call_id, const std::string& thread_id);
  void forget_record(const std::string& call_id, const std::string& thread_id);
  void delete_stored_data(const std::string& call_id, const std::string& thread_id);
  void cleanup_expired();
  void evict_oldest();
  // Ask for every cold place that a store (with its eviction) or a fetch
  // will touch at once, so that their cache misses overlap: with a million
  // outputs held each is likely a miss.
  void prefetch_store(const StoreOutputParams& params, bool evicts) const;
  void prefetch_output(std::string_view thread_id, std::string_view call_id) const;
  void prefetch_data(std::string_view thread_id, std::string_view call_id) const;
  ToolOutputTime now() const;

  ToolOutputConfig config_;
  ToolOutputClock clock_;
  std::shared_ptr<BaseStorageProvider> storage_provider_;
  // The provider when it is an in-memory one, which takes look-up hints.
  InMemoryStorageProvider* in_memory_ = nullptr;
  std::recursive_mutex lock_;
  std::unique_ptr<ToolOutputIndex> records_;
  std::int64_t call_count_ = 0;
  std::int64_t total_size_bytes_ = 0;
};

}  // namespace tarn_agents
